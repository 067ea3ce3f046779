#pragma once
// A state machine that records every signal posted to it from outside and
// releases it at once: the stand-in for the logger where a test needs an
// owner for receivers, a log file or traces, but no transition table. A
// batch of datagrams is recorded as one entry per datagram, in order.
// Threads: ExternalInput from any thread; the readers from the test thread.

#include "CDatagramBatch.h"
#include "CFsmBase.h"
#include "CVSXSignal.h"
#include "LogTrace/LogTrace.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace dadutest {

/// One signal as it reached the recording machine.
struct Posted {
    int32_t number;
    std::string payload;
    CFsmBase* owner;
    bool append;
};

/// State machine that records every external input and releases it at once.
class CRecordingFsm : public CFsmBase {
public:
    explicit CRecordingFsm(LogTrace* trace = nullptr, unsigned debugMask = 8, const char* name = "NETTEST")
        : CFsmBase(name, trace, debugMask)
    {
    }

    void ExternalInput(CFsmSignal*& signal, bool append) override
    {
        std::vector<Posted> posted;
        if (auto* batch = dynamic_cast<CDatagramBatch*>(signal)) {
            for (std::size_t i = 0; i < batch->Count(); ++i)
                posted.push_back(Posted{signal->GetSignalNumber(),
                                        std::string(batch->Datagram(i).data, batch->Datagram(i).length),
                                        signal->GetOwner(), append});
        } else {
            posted.push_back(Posted{signal->GetSignalNumber(), std::string(), signal->GetOwner(), append});
            if (auto* vsx = dynamic_cast<CVSXSignal*>(signal)) {
                if (vsx->GetPayload() != nullptr)
                    posted.back().payload.assign(vsx->GetPayload(),
                                                 static_cast<std::size_t>(vsx->GetPayloadLength()));
            }
        }
        DiscardSignal(signal);
        signal = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Posted& one : posted)
            m_posted.push_back(std::move(one));
    }

    std::vector<Posted> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted.size();
    }

    /// True when a signal with exactly this payload has arrived.
    bool HasPayload(const std::string& payload) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Posted& p : m_posted)
            if (p.payload == payload)
                return true;
        return false;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Posted> m_posted;
};

}  // namespace dadutest
