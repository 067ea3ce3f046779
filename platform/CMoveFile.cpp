/*
 * Moves a file with rename. When the kernel answers EXDEV, the file is copied into a temporary
 * file beside the target, that file is renamed over the target, and the source is unlinked.
 * Results are errno values; ErrnoOr supplies EIO where errno is zero, which is why Move clears
 * errno before the calls it reads.
 */
#include "CMoveFile.h"

#include "CPlatformPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

/// Closes a descriptor on every way out.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Close(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    /// Closes now; returns the errno of a failed close, else 0.
    int Close()
    {
        int error = 0;
        if (m_fd >= 0 && ::close(m_fd) != 0)
            error = errno;
        m_fd = -1;
        return error;
    }

private:
    int m_fd;
};

int ErrnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

/// Copies `from` to a temporary file beside `to`, then renames it over `to`,
/// so `to` holds either its old content or the whole copy. 0 or errno.
int CopyReplacing(const std::string& from, const std::string& to)
{
    CFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0)
        return ErrnoOr(EIO);
    struct stat st;
    if (::fstat(source.Get(), &st) != 0)
        return ErrnoOr(EIO);
    // Only a regular file is copied; anything else reports EXDEV, the same answer the rename gave.
    if (!S_ISREG(st.st_mode))
        return EXDEV;

    std::vector<char> tempName(to.begin(), to.end());
    const std::string suffix = ".moveXXXXXX";
    tempName.insert(tempName.end(), suffix.begin(), suffix.end());
    tempName.push_back('\0');
    // mkostemp replaces the six X's with a unique suffix and creates the file 0600 in the target's
    // folder, so the final rename stays within one file system.
    CFd target(::mkostemp(tempName.data(), O_CLOEXEC));
    if (target.Get() < 0)
        return ErrnoOr(EIO);

    int error = 0;
    // The source's permission bits replace mkostemp's 0600 before any data is written.
    if (::fchmod(target.Get(), st.st_mode & 07777) != 0)
        error = ErrnoOr(EIO);
    std::vector<char> buffer(1 << 16);
    while (error == 0) {
        const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = ErrnoOr(EIO);
            break;
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        // write may take fewer bytes than asked, so this loop resumes at `done` until all `got`
        // bytes are out.
        while (done < got) {
            const ssize_t put = ::write(target.Get(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                error = ErrnoOr(EIO);
                break;
            }
            done += put;
        }
    }
    // A failed close counts as a failed copy and stops the rename.
    if (error == 0)
        error = target.Close();
    if (error == 0 && ::rename(tempName.data(), to.c_str()) != 0)
        error = ErrnoOr(EIO);
    // On any failure the temporary file goes and `to` keeps its old content.
    if (error != 0)
        ::unlink(tempName.data());
    return error;
}

}  // namespace

int CMoveFile::Move(const std::string& fromSystemPath, const std::string& toSystemPath)
{
    const std::string from = CPlatformPath::ToNative(fromSystemPath);
    const std::string to = CPlatformPath::ToNative(toSystemPath);
    errno = 0;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return ErrnoOr(EIO);

    // Another file system: copy, then remove the source.
    const int error = CopyReplacing(from, to);
    if (error != 0)
        return error;
    errno = 0;
    // The source is removed only once the full copy stands under `to`.
    if (::unlink(from.c_str()) != 0)
        return ErrnoOr(EIO);
    return 0;
}
