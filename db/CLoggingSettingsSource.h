#pragma once
// What the logger needs of the system database: a user's logging settings.
// The database operations object (CDBoperations) is the process's one source.
// Thread affinity: that of the implementation.

#include "CorvalenParam.h"

#include <cstdint>

class CLoggingSettingsSource {
public:
    virtual ~CLoggingSettingsSource() = default;

    /// Logging settings of a user; 0 on success, -1 on failure.
    virtual int32_t getCorvalenParam(const char* userName, CorvalenParam& settings) = 0;
};
