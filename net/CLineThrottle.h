#pragma once
// Spaces out the trace lines of one kind of refused input: a flood from the
// network must not turn into a flood of lines on the thread that drains the
// sockets. The first datagram after a quiet spell gets its line at once;
// later ones within the spacing are only counted, and the next line written
// says how many datagrams it stands for.
// Thread affinity: any thread; Admit and TakeHeld take one short lock.

#include <chrono>
#include <cstdint>
#include <mutex>

class CLineThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit CLineThrottle(Clock::duration spacing = std::chrono::seconds(1));

    CLineThrottle(const CLineThrottle&) = delete;
    CLineThrottle& operator=(const CLineThrottle&) = delete;

    /// One more datagram of this kind. 0: no line now (it is counted);
    /// otherwise write its line now, standing for the returned number of
    /// datagrams (this one and those held back since the last line).
    uint64_t Admit(Clock::time_point now = Clock::now());
    /// Datagrams held back since the last line, and forgets them: for the
    /// last line at shutdown.
    uint64_t TakeHeld();

private:
    const Clock::duration m_spacing;
    std::mutex m_mutex;
    bool m_written = false;
    Clock::time_point m_lastLine;
    uint64_t m_held = 0;
};

class CFsmBase;

/// Writes the Data trace line of one refused datagram through `throttle`
/// (null: every line): nothing while it holds the line back, else the line
/// with the number of datagrams it stands for when that is more than one.
void ThrottledTraceData(CFsmBase& control, CLineThrottle* throttle, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/// The last line of a throttle at shutdown: "<kind>: N datagrams since the
/// last line", when it holds any back.
void TraceHeldLines(CFsmBase& control, CLineThrottle& throttle, const char* kind);
