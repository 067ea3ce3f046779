/*
 * Wrappers that translate a system path with CPlatformPath::ToNative and then make a single stat,
 * mkdir (plus chmod) or unlink call.
 */
#include "CFileSystem.h"

#include "CPlatformPath.h"

#include <sys/stat.h>
#include <unistd.h>

bool CFileSystem::DirectoryExists(const std::string& systemPath)
{
    struct stat st;
    return ::stat(CPlatformPath::ToNative(systemPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CFileSystem::MakeDirectory(const std::string& systemPath)
{
    // 0755 whatever the umask: readable by every process of the system,
    // writable by none but ours.
    const std::string native = CPlatformPath::ToNative(systemPath);
    // mkdir's mode is reduced by the umask; the chmod after it restores the full 0755.
    if (::mkdir(native.c_str(), 0755) != 0)
        return false;
    ::chmod(native.c_str(), 0755);
    return true;
}

bool CFileSystem::Exists(const std::string& systemPath)
{
    struct stat st;
    return ::stat(CPlatformPath::ToNative(systemPath).c_str(), &st) == 0;
}

bool CFileSystem::RemoveFile(const std::string& systemPath)
{
    return ::unlink(CPlatformPath::ToNative(systemPath).c_str()) == 0;
}
