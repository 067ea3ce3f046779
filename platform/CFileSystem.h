#pragma once
// Directory and file helpers on system paths (translated with CPlatformPath).

#include <string>

class CFileSystem {
public:
    /// True when the path names an existing directory. Never changes the
    /// process's current directory.
    static bool DirectoryExists(const std::string& systemPath);
    /// Creates one directory with mode 0755 whatever the umask; false when it
    /// could not be created (also when it exists already).
    static bool MakeDirectory(const std::string& systemPath);
    /// True when the path names an existing file or directory.
    static bool Exists(const std::string& systemPath);
    /// Removes a file; false when it could not.
    static bool RemoveFile(const std::string& systemPath);
};
