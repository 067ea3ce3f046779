#pragma once
// The survey system's signal: a number plus a byte payload (a command
// sentence or a received datagram). The payload is a new[]-allocated array,
// not terminated. Deleting the signal leaves the payload alone: whoever holds
// the signal's handle (SignalHandle) frees both, unless a job moved the
// payload out (TakePayload) or took the whole signal.

#include "CFsmSignal.h"

#include <cstddef>
#include <memory>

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

    /// A new signal, no owner, carrying a new copy of `length` bytes (no
    /// payload for 0). Throws std::length_error above what the length field
    /// holds, std::bad_alloc when memory runs out; nothing leaks either way.
    static CVSXSignal* WithCopy(int signalNumber, const void* bytes, std::size_t length);

    char* GetPayload() const { return m_payload; }
    int32_t GetPayloadLength() const { return m_payloadLength; }
    /// delete[]s the payload and clears both payload fields (what the
    /// discard of a signal handle does).
    void ReleasePayload() { FreePayload(m_payload, m_payloadLength); }
    /// Moves the payload out to the caller and clears both fields, so that
    /// discarding the signal afterwards frees nothing. Null without payload.
    std::unique_ptr<char[]> TakePayload();

private:
    /// A new[] copy of `length` bytes, null for 0.
    static char* CopyBytes(const void* bytes, std::size_t length);

    int32_t m_payloadLength;
    char* m_payload;
};
