#include "CLineThrottle.h"

CLineThrottle::CLineThrottle(Clock::duration spacing) : m_spacing(spacing) {}

uint64_t CLineThrottle::Admit(Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
