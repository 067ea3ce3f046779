#pragma once
// Environment variables as the system reads them.

#include <string>

class CEnvironment {
public:
    /// Value of `name`; `isSet` tells whether it was set at all. "ProgramData"
    /// reads as "C:\\ProgramData" when unset: Windows always sets it.
    static std::string Get(const char* name, bool* isSet = nullptr);
};
