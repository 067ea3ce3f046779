// thb-drain-watch FILE BYTES: polls FILE's size every 200 us (a stat each,
// next to no CPU) until it holds BYTES or has not grown for one second, then
// prints the CLOCK_REALTIME nanoseconds of its last growth and its size:
// "<ns> <bytes>". A file that never appears gives "0 0".

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long SizeOf(const char* path)
{
    struct stat status {};
    return ::stat(path, &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: thb-drain-watch FILE BYTES\n");
        return 2;
    }
    const char* path = argv[1];
    const long long expected = std::atoll(argv[2]);
    long long lastSize = SizeOf(path);
    long long lastGrowth = 0;
    long long quietSince = NowNs();
    const timespec pause{0, 200000};
    for (;;) {
        const long long size = SizeOf(path);
        const long long now = NowNs();
        if (size > lastSize) {
            lastSize = size;
            lastGrowth = now;
            quietSince = now;
        }
        if (lastSize >= expected || now - quietSince > 1000000000LL)
            break;
        nanosleep(&pause, nullptr);
    }
    std::printf("%lld %lld\n", lastGrowth, lastSize < 0 ? 0 : lastSize);
    return 0;
}
