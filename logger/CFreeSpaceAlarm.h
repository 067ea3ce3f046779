#pragma once
// When to warn about the free space of the log folder's file system: once
// when it falls below the mark, again at most every ten minutes while it
// stays below, and once when it is back at or above the mark.
// Thread affinity: one thread at a time (the sync thread in the logger).

#include <chrono>
#include <cstdint>

class CFreeSpaceAlarm {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kRepeat{10};

    enum class Action { None, Warn, Recovered };

    /// One reading of `freeBytes` against `mark` at `now`.
    Action Check(uint64_t freeBytes, uint64_t mark, Clock::time_point now);
    bool Low() const { return m_low; }

private:
    bool m_low = false;
    Clock::time_point m_lastWarning{};
};
