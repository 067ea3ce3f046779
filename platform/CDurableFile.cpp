/*
 * Writes files so that they survive a crash or a power cut. Replace writes a temporary file beside
 * the target, syncs it, renames it over the target and then syncs the folder, so the folder entry
 * names either the old content or the whole new content. Each public method translates its system
 * path with CPlatformPath::ToNative once; the folder helpers work on the native form.
 */
#include "CDurableFile.h"

#include "CPlatformPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// "a/b" gives "a", "/b" gives "/", and a bare name gives ".", so the folder sync then works on the
// current directory.
std::string FolderOf(const std::string& native)
{
    const std::string::size_type slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

bool SyncNativeFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

bool CDurableFile::Replace(const std::string& systemPath, const char* data, std::size_t size, mode_t newMode,
                           std::string& error)
{
    const std::string native = CPlatformPath::ToNative(systemPath);
    // The process id keeps two processes apart; a leftover of an earlier
    // process with this id is stale and goes.
    const std::string temporary = native + ".tmp" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // O_EXCL right after the unlink means this call creates the file itself. O_NOFOLLOW refuses a
    // symbolic link at that name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::string("create ") + std::strerror(errno);
        return false;
    }
    struct stat old {};
    // An existing target's permission bits carry over; newMode applies only when stat fails, as it
    // does for a new file.
    const mode_t mode = ::stat(native.c_str(), &old) == 0 ? (old.st_mode & 07777) : newMode;
    const char* step = nullptr;
    int stepErrno = 0;
    // Only the first failing step is recorded. Its errno is saved at once because the later close
    // and unlink may overwrite errno.
    auto fail = [&](const char* name) {
        step = name;
        stepErrno = errno;
    };
    if (::fchmod(fd, mode) != 0)
        fail("chmod");
    else if (!CDurableFile::WriteAll(fd, data, size))
        fail("write");
    else if (::fsync(fd) != 0)
        fail("fsync");
    // The descriptor is closed on every path; a close error counts only when no earlier step
    // failed.
    if (::close(fd) != 0 && step == nullptr)
        fail("close");
    if (step == nullptr && ::rename(temporary.c_str(), native.c_str()) != 0)
        fail("rename");
    if (step != nullptr) {
        error = std::string(step) + " " + std::strerror(stepErrno);
        ::unlink(temporary.c_str());
        return false;
    }
    // After the rename the new content is already in place, so a failed folder sync reports false
    // but removes nothing.
    if (!SyncNativeFolder(FolderOf(native))) {
        error = std::string("folder fsync ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool CDurableFile::SyncFolderOf(const std::string& systemPath)
{
    return SyncNativeFolder(FolderOf(CPlatformPath::ToNative(systemPath)));
}

int CDurableFile::OpenScratch(const std::string& systemPath, bool truncate, bool append)
{
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0) | (append ? O_APPEND : 0);
    return ::open(CPlatformPath::ToNative(systemPath).c_str(), flags, 0600);
}

bool CDurableFile::WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}
