#pragma once
// A state machine for the fuzzing harnesses: it keeps the number and payload
// of the last signal posted to it (a batch's datagrams back to back) and
// deletes every signal at once.
// Thread affinity: one thread only (the fuzzing loop).

#include "CFsmBase.h"

#include <cstdint>
#include <string>

class CRecordingFsm : public CFsmBase {
public:
    CRecordingFsm();

    /// Records the signal, then deletes it with its payload.
    void ExternalInput(CFsmSignal*& signal, bool append) override;

    /// Forgets every signal recorded so far.
    void Clear();

    int Count() const { return m_count; }
    int32_t LastNumber() const { return m_lastNumber; }
    const std::string& LastPayload() const { return m_lastPayload; }
    bool LastAppended() const { return m_lastAppended; }
    bool LastOwnerIsThis() const { return m_lastOwnerIsThis; }

private:
    int m_count = 0;
    int32_t m_lastNumber = 0;
    std::string m_lastPayload;
    bool m_lastAppended = false;
    bool m_lastOwnerIsThis = false;
};
