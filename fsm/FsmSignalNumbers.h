#pragma once
// Signal numbers shared by the survey system. A command sentence n is the
// signal 50000 + n.

#include <cstdint>

constexpr int32_t THVSX_OFFSET = 50000;

constexpr int32_t THVSX_6 = 50006;
constexpr int32_t THVSX_15 = 50015;
constexpr int32_t THVSX_24 = 50024;
constexpr int32_t THVSX_178 = 50178;
constexpr int32_t THVSX_179 = 50179;
constexpr int32_t DB_READ_ERROR = 52001;
constexpr int32_t DB_READ_COMPL = 52002;
constexpr int32_t THBINARY_TGM = 52031;
constexpr int32_t NEW_FILE_TIMEOUT = 56101;
constexpr int32_t ERROR_NO_LOGFILE = 56102;
constexpr int32_t WAIT_DATA_TIMEOUT = 56103;
constexpr int32_t INPUT_FREQ_REPORT = 60042;

/// Carrier numbers for status sentences that are sent, never dispatched.
constexpr int32_t THVSX_162 = 50162;
constexpr int32_t THVSX_163 = 50163;
constexpr int32_t THVSX_172 = 50172;

/// Wake-up signal: consumes one semaphore release, never dispatched.
constexpr int32_t _TIMEHANDL = -1;
/// Number of every timer request.
constexpr int32_t _TIMEOUT = -2;
/// Name row only.
constexpr int32_t _UNKNOWN = -99;
