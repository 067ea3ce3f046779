#pragma once
// The system names its files with Windows paths ("C:\\vsxdata\\x.thb",
// "c:\\temp\\token.lck"). They stay in that form inside the program and are
// translated here, only where a file-system call is made.

#include <string>

class CPlatformPath {
public:
    /// $VSX_ROOT, or /var/lib/vsx when it is unset or empty.
    static std::string Root();

    /// Folder below Root() that holds the network paths' servers.
    static constexpr const char* kNetworkFolder = "unc";

    /// "X:rest" -> Root() + "/x/" + rest; "\\server\share\rest" -> Root() +
    /// "/unc/server/share/rest"; every backslash becomes a slash; any other
    /// path is used as it stands. Components with no exact match on disk
    /// are resolved against their folder's entries ignoring case (Windows
    /// names are case-insensitive); a component that does not exist stays as
    /// written, so creating it creates it as written.
    static std::string ToNative(const std::string& systemPath);
};
