#pragma once
// SHA-256 of a file's content, read from its start with pread through a
// descriptor (so a rename of the file meanwhile changes nothing).
// Thread affinity: stateless; any thread.

#include <string>

class CFileDigest {
public:
    /// Whether the pages read stay in the page cache.
    enum class Cache { Keep, DropBehind };

    /// 64 lower-case hex digits, or empty when the file could not be read.
    /// With DropBehind the file is read past the page cache (direct reads)
    /// where its file system allows, else each part read leaves the cache
    /// again; either way none of the file stays cached, so a file that nobody
    /// reads afterwards does not push other data out of it.
    static std::string Sha256(int fd, Cache cache = Cache::Keep);
    /// The same for the file at a native path.
    static std::string Sha256OfPath(const std::string& nativePath);
};
