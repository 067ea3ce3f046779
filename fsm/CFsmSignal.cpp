/*
 * Builds a plain signal with no owner, a zeroed data area and an all-X marker.
 */
#include "CFsmSignal.h"

#include <cstring>

CFsmSignal::CFsmSignal(int32_t number)
    : m_number(number), m_owner(nullptr), m_fromTimer(false)
{
    std::memset(m_dataArea, 0, sizeof m_dataArea);
    std::memset(m_marker, 'X', sizeof m_marker);
}

CFsmSignal::~CFsmSignal() = default;
