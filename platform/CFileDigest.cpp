#include "CFileDigest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace {

/// Bytes read at a time: a whole number of blocks, at a block-aligned
/// address, so a direct read of it needs no bounce.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kAlignment = 4096;

struct SFree {
    void operator()(unsigned char* block) const { std::free(block); }
};

/// Turns direct reads (O_DIRECT) on or off for the descriptor; false where
/// the file system does not take them.
bool SetDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
}

}  // namespace

std::string CFileDigest::Sha256(int fd, Cache cache)
{
    const bool dropBehind = cache == Cache::DropBehind;
    // Direct reads go from the disk to the buffer without passing through
    // the page cache: no page is filled, copied and dropped again, which was
    // most of the reading's CPU time. Where the file system refuses them,
    // each part read is dropped after it.
    bool direct = dropBehind && SetDirect(fd, true);
    if (dropBehind && !direct)
        static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL));
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::string();
    const std::unique_ptr<unsigned char, SFree> buffer(
        static_cast<unsigned char*>(std::aligned_alloc(kAlignment, kChunk)));
    if (!buffer)
        return std::string();
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.get(), kChunk, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EINVAL && direct) {
            // A range the device cannot read directly (a short read left the
            // offset unaligned): the rest goes through the page cache.
            direct = false;
            if (!SetDirect(fd, false))
                return std::string();
            continue;
        }
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1)
            return std::string();
        if (dropBehind && !direct)
            static_cast<void>(::posix_fadvise(fd, offset, got, POSIX_FADV_DONTNEED));
        offset += got;
    }
    // What the writer left in the page cache goes too, and the part pages at
    // either end of each range dropped above.
    if (dropBehind)
        static_cast<void>(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string CFileDigest::Sha256OfPath(const std::string& nativePath)
{
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    const std::string digest = Sha256(fd);
    ::close(fd);
    return digest;
}
