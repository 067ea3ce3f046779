/*
 * Turns each free-space reading into one action, remembering only whether space is low and when it
 * last warned.
 */
#include "CFreeSpaceAlarm.h"

CFreeSpaceAlarm::Action CFreeSpaceAlarm::Check(uint64_t freeBytes, uint64_t mark, Clock::time_point now)
{
    if (freeBytes >= mark) {
        if (!m_low)
            return Action::None;
        m_low = false;
        return Action::Recovered;
    }
    // Still low: this warns again only once kRepeat has passed since the last warning, while the
    // first drop warns at once.
    if (m_low && now - m_lastWarning < kRepeat)
        return Action::None;
    m_low = true;
    m_lastWarning = now;
    return Action::Warn;
}
