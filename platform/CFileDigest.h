#pragma once
// SHA-256 of a file's content, read from its start with pread through a
// descriptor (so a rename of the file meanwhile changes nothing).
// Thread affinity: stateless; any thread.

#include <string>

class CFileDigest {
public:
    /// 64 lower-case hex digits, or empty when the file could not be read.
    static std::string Sha256(int fd);
    /// The same for the file at a native path.
    static std::string Sha256OfPath(const std::string& nativePath);
};
