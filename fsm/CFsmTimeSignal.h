#pragma once
// A running timer: kept by the timer thread until it expires or is stopped.

#include "CFsmSignal.h"

class CFsmTimeSignal : public CFsmSignal {
public:
    /// number is always _TIMEOUT (-2); the payload is held, not copied.
    CFsmTimeSignal(int32_t number, uint32_t timerSignalNumber, int32_t delayMs,
                   char* payload, int32_t payloadLength);
    /// Clears the payload fields without releasing the payload.
    ~CFsmTimeSignal() override;

    uint32_t GetTimerSignalNumber() const { return m_timerSignalNumber; }
    int32_t GetRemainingTime() const { return m_remainingTime; }
    void SetRemainingTime(int32_t ms) { m_remainingTime = ms; }
    uint32_t GetRepeatPeriod() const { return m_repeatPeriod; }
    void SetRepeatPeriod(uint32_t ms) { m_repeatPeriod = ms; }
    int32_t GetPayloadLength() const { return m_payloadLength; }
    char* GetPayload() const { return m_payload; }
    /// delete[]s the payload and clears both payload fields.
    void ReleasePayload() { FreePayload(m_payload, m_payloadLength); }

private:
    uint32_t m_timerSignalNumber;
    int32_t m_remainingTime;
    uint32_t m_repeatPeriod;
    int32_t m_payloadLength;
    char* m_payload;
};
