// thb-digest-cost FILE [ROUNDS]: digests FILE ROUNDS times (default 3) each
// way, in turn: as the checksum thread reads a closed log file (past the page
// cache), and through the page cache. Before each digest the file is written
// back and dropped from the cache, so every read comes from the disk. Prints
// one line per digest and the median CPU seconds per GB of each way. Use a
// file of a few GB on the disk the logger writes to.

#include "CFileDigest.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Seconds(const timeval& time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// One digest of the file from the disk; CPU seconds per GB, or -1.
double DigestOnce(const char* path, CFileDigest::Cache cache, const char* way, double gigabytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    static_cast<void>(::fdatasync(fd));
    static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto begin = std::chrono::steady_clock::now();
    const std::string digest = CFileDigest::Sha256(fd, cache);
    const auto end = std::chrono::steady_clock::now();
    ::getrusage(RUSAGE_THREAD, &after);
    ::close(fd);
    if (digest.empty())
        return -1;
    const double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
    const double system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
    std::printf("%-18s wall %.2f s  user %.2f s  sys %.2f s  %.2f CPU s/GB  %.12s\n", way,
                std::chrono::duration<double>(end - begin).count(), user, system, (user + system) / gigabytes,
                digest.c_str());
    return (user + system) / gigabytes;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    struct stat status {};
    if (argc < 2 || rounds <= 0 || ::stat(argv[1], &status) != 0 || status.st_size <= 0) {
        std::fprintf(stderr, "usage: thb-digest-cost FILE [ROUNDS]  (FILE not empty)\n");
        return 2;
    }
    const double gigabytes = static_cast<double>(status.st_size) / 1e9;
    std::vector<double> direct;
    std::vector<double> cached;
    for (int i = 0; i < rounds; ++i) {
        direct.push_back(DigestOnce(argv[1], CFileDigest::Cache::DropBehind, "past the cache", gigabytes));
        cached.push_back(DigestOnce(argv[1], CFileDigest::Cache::Keep, "through the cache", gigabytes));
    }
    if (std::count(direct.begin(), direct.end(), -1.0) + std::count(cached.begin(), cached.end(), -1.0) > 0) {
        std::fprintf(stderr, "thb-digest-cost: a digest of %s failed\n", argv[1]);
        return 1;
    }
    std::printf("median CPU s/GB: past the cache %.2f, through the cache %.2f\n", Median(direct), Median(cached));
    return 0;
}
