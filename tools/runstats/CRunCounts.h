#pragma once
// The counts a run's programs print at their end: the sensor simulator's
// "sent" line and the logger's closing "Datagrams:" line.

#include <cstdint>
#include <string>

/// The simulator's "sent N datagrams (B bytes) in T s, R/s, errors E, next sequence S".
struct SSenderCounts {
    std::uint64_t sent = 0;
    std::uint64_t bytes = 0;
    std::string seconds;  ///< as printed ("%.3f")
    std::uint64_t rate = 0;
    std::uint64_t errors = 0;
    std::uint64_t nextSequence = 0;
};

/// The logger's "Datagrams: received R, logged L, refused by the file F, dropped by the kernel K".
struct SLoggerCounts {
    std::uint64_t received = 0;
    std::uint64_t logged = 0;
    std::uint64_t refused = 0;
    std::uint64_t dropped = 0;
};

/// Finds the last such line in a program's output. Stateless.
class CRunCounts {
public:
    /// False when `output` holds no complete "sent" line.
    static bool ParseSender(const std::string& output, SSenderCounts& counts);
    /// False when `output` holds no complete "Datagrams:" line.
    static bool ParseLogger(const std::string& output, SLoggerCounts& counts);

    /// The counts as one line of NAME=VALUE pairs (no line end).
    static std::string Line(const SSenderCounts& counts);
    static std::string Line(const SLoggerCounts& counts);
};
