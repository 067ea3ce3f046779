/*
 * Builds timer requests that re-mark themselves with T and hold the caller's payload pointer; the
 * destructor drops that pointer without freeing it, leaving release to DiscardSignal.
 */
#include "CFsmTimeSignal.h"

#include <cstring>

CFsmTimeSignal::CFsmTimeSignal(int32_t number, uint32_t timerSignalNumber, int32_t delayMs,
                               char* payload, int32_t payloadLength)
    : CFsmSignal(number),
      m_timerSignalNumber(timerSignalNumber),
      m_remainingTime(delayMs),
      m_repeatPeriod(0),
      m_payloadLength(payloadLength),
      m_payload(payload)
{
    std::memset(m_marker, 'T', sizeof m_marker);
    m_fromTimer = true;
}

CFsmTimeSignal::~CFsmTimeSignal()
{
    m_payloadLength = 0;
    m_payload = nullptr;
}

