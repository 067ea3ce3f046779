#pragma once
// Base of every state-machine signal: a numbered event created on the heap by
// its producer, queued, dispatched and then deleted by the engine.

#include <cstdint>
#include <cstddef>

class CFsmBase;

class CFsmSignal {
public:
    static constexpr std::size_t kDataAreaSize = 100;
    static constexpr std::size_t kMarkerSize = 10;

    explicit CFsmSignal(int32_t number);
    virtual ~CFsmSignal();

    CFsmSignal(const CFsmSignal&) = delete;
    CFsmSignal& operator=(const CFsmSignal&) = delete;

    int32_t GetSignalNumber() const { return m_number; }
    CFsmBase* GetOwner() const { return m_owner; }
    void SetOwner(CFsmBase* owner) { m_owner = owner; }
    bool IsFromTimer() const { return m_fromTimer; }
    unsigned char* DataArea() { return m_dataArea; }
    const unsigned char* DataArea() const { return m_dataArea; }
    /// Ten capital X (plain signals) or ten capital T (timer requests); not terminated.
    const char* Marker() const { return m_marker; }

protected:
    /// delete[]s a payload and clears both of its fields.
    static void FreePayload(char*& payload, int32_t& length)
    {
        delete[] payload;
        payload = nullptr;
        length = 0;
    }

    unsigned char m_dataArea[kDataAreaSize];
    char m_marker[kMarkerSize];
    int32_t m_number;
    CFsmBase* m_owner;
    bool m_fromTimer;
};
