/*
 * Counts refused datagrams under one mutex and lets a trace line through at most once per spacing,
 * folding the held-back ones into the next line or into TraceHeldLines at shutdown.
 */
#include "CLineThrottle.h"

#include "CFsmBase.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

CLineThrottle::CLineThrottle(Clock::duration spacing) : m_spacing(spacing) {}

uint64_t CLineThrottle::Admit(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With a 1 s spacing, a call at 0 s returns 1, calls at 0.3 s and 0.6 s return 0, and a call
    // at 1.2 s returns 3.
    if (m_written && now - m_lastLine < m_spacing) {
        ++m_held;
        return 0;
    }
    m_written = true;
    m_lastLine = now;
    const uint64_t standsFor = m_held + 1;
    m_held = 0;
    return standsFor;
}

uint64_t CLineThrottle::TakeHeld()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t held = m_held;
    m_held = 0;
    return held;
}

void ThrottledTraceData(CFsmBase& control, CLineThrottle* throttle, const char* format, ...)
{
    // Admit runs before the trace checks, so datagrams are counted and lines spaced even while
    // Data tracing is off.
    const uint64_t standsFor = throttle ? throttle->Admit() : 1;
    // Held back, or no Data tracing (bit 8): nothing to format.
    if (standsFor == 0 || control.GetTraceLog() == nullptr || (control.GetTraceFlags() & 8) == 0)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut to fit the buffer.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (standsFor == 1)
        control.TraceData("%s", line);
    else
        control.TraceData("%s (%" PRIu64 " datagrams since the last line)", line, standsFor);
}

void TraceHeldLines(CFsmBase& control, CLineThrottle& throttle, const char* kind)
{
    const uint64_t held = throttle.TakeHeld();
    if (held > 0)
        control.TraceData("%s: %" PRIu64 " datagrams since the last line", kind, held);
}
