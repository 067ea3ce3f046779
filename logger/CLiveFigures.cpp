/*
 * Keeps the published log folder under a mutex, asks the file system how much space is free, and
 * names the logging states.
 */
#include "CLiveFigures.h"

#include <sys/statvfs.h>

void CLiveFigures::PublishLogFolder(const std::string& nativeFolder)
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    m_logFolder = nativeFolder;
}

std::string CLiveFigures::LogFolder() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_logFolder;
}

std::optional<uint64_t> CLiveFigures::FreeBytes(const std::string& nativePath)
{
    // The folder is made when its first file opens: until then its nearest
    // existing parent tells the file system, as far as can be known.
    std::string path = nativePath;
    // Walks up one folder at a time until statvfs answers, for example "/var/log/thb/new" to
    // "/var/log/thb" and on up to "/"; a relative "logs" becomes ".", and a failing "/" or "."
    // gives nothing.
    while (!path.empty()) {
        struct statvfs info {};
        if (::statvfs(path.c_str(), &info) == 0)
            return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
        if (path == "/" || path == ".")
            break;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::string::size_type slash = path.find_last_of('/');
        if (slash == std::string::npos)
            path = ".";
        else
            path.erase(slash == 0 ? 1 : slash);
    }
    return std::nullopt;
}

const char* CLiveFigures::LoggingText(Logging logging)
{
    switch (logging) {
    case Logging::Preparing:
        return "preparing";
    case Logging::On:
        return "logging";
    case Logging::Off:
        break;
    }
    // A value outside the enumerators leaves the switch and also reads as not logging.
    return "not logging";
}
