#pragma once
// Moves a file aside, replacing an existing target and copying when the
// target lies on another file system.

#include <string>

class CMoveFile {
public:
    /// Returns 0 on success, else the failure's errno (ENOENT 2, ENOMEM 12,
    /// EACCES 13, EEXIST 17, or whatever the system reported).
    static int Move(const std::string& fromSystemPath, const std::string& toSystemPath);
};
