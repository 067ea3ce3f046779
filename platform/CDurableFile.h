#pragma once
// Files that must survive a crash or a power cut: a whole-file replacement
// that readers see either old or new, and the folder entry of a created or
// renamed file made durable. Paths are system paths (CPlatformPath).
// Thread affinity: stateless; any thread.

#include <cstddef>
#include <string>
#include <sys/types.h>

class CDurableFile {
public:
    /// Writes `size` bytes to a temporary file in the same folder, flushes it
    /// to disk, renames it over `systemPath` and syncs the folder. The file
    /// keeps the mode of the one it replaces (`newMode` for a new one). On
    /// failure the old file is untouched and the temporary one is removed;
    /// `error` says which step failed.
    [[nodiscard]] static bool Replace(const std::string& systemPath, const char* data, std::size_t size, mode_t newMode,
                        std::string& error);

    /// Writes all of `size` bytes to `fd`, retrying after interruptions and
    /// short writes; false on an error or a write that gives nothing.
    static bool WriteAll(int fd, const char* data, std::size_t size);

    /// fsync of the folder that holds `systemPath`, so that a created, moved
    /// or replaced entry survives a power cut.
    static bool SyncFolderOf(const std::string& systemPath);

    /// Opens a scratch file (a lock, a debug or report file) read-write,
    /// created 0600 when missing, never through a symbolic link, never
    /// truncated unless `truncate`; `append` writes at the end. A
    /// descriptor or -1.
    static int OpenScratch(const std::string& systemPath, bool truncate, bool append);
};
