#pragma once
// The survey system's signal: a number plus a byte payload (a command
// sentence or a received datagram). The payload is a new[]-allocated array,
// not terminated; it belongs to the job that receives the signal.

#include "CFsmSignal.h"

class CFsmTimeSignal;

class CVSXSignal : public CFsmSignal {
public:
    /// Takes the payload pointer over without copying.
    CVSXSignal(int32_t number, CFsmBase* owner, char* payload, int32_t payloadLength);
    CVSXSignal(int32_t number, char* payload, int32_t payloadLength);
    /// The signal a timer request delivers at expiry (payload copied when length >= 1).
    explicit CVSXSignal(const CFsmTimeSignal& request);
    /// Clears the payload fields; never releases the payload.
    ~CVSXSignal() override;

    char* GetPayload() const { return m_payload; }
    int32_t GetPayloadLength() const { return m_payloadLength; }
    /// delete[]s the payload and clears both payload fields (what every job does).
    void ReleasePayload();
    /// Hands the payload to the caller and clears both fields.
    char* TakePayload();

private:
    int32_t m_payloadLength;
    char* m_payload;
};
