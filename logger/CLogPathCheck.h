#pragma once
// The folder and the name template of a start sentence come from the network
// (or from the database and the token store): they must keep every new file
// inside the system's drives. A folder is a drive-letter path ("C:\...") or a
// network path ("\\server\share\..."), both translated below VSX_ROOT; "."
// and ".." are applied as written and may not climb above the drive or the
// share. A template is a plain file name.
// Thread affinity: stateless; any thread.

#include <optional>
#include <string>

class CLogPathCheck {
public:
    /// The folder to use, or nothing when it is refused: control bytes, not a
    /// drive-letter or network path, or a ".." above the drive or the share.
    /// A folder without "." or ".." components comes back as written; one
    /// with them comes back with them applied (separators then "\"), so the
    /// file system never resolves a ".." through a symbolic link.
    static std::optional<std::string> Folder(const std::string& folder);

    /// False for a template holding "\", "/", ":" or a control byte, and for
    /// "." and "..".
    static bool Template(const std::string& fileTemplate);

    /// True for bytes 0x00-0x1f and 0x7f.
    static bool IsControl(char c);
};
