#pragma once
// A state machine that records every signal posted to it from outside and
// releases it at once: the stand-in for the logger where a test needs an
// owner for receivers, a log file or traces, but no transition table. A
// batch of datagrams is recorded as one entry per datagram, in order.
// Threads: ExternalInput from any thread; the readers from the test thread.

#include "CDatagramBatch.h"
#include "CFsmBase.h"
#include "CRecorder.h"
#include "CVSXSignal.h"
#include "LogTrace/LogTrace.h"

#include <cstddef>
#include <cstdint>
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
        m_posted.AddAll(std::move(posted));
    }

    std::vector<Posted> Snapshot() const { return m_posted.Snapshot(); }
    std::size_t Count() const { return m_posted.Count(); }

    /// True when a signal with exactly this payload has arrived.
    bool HasPayload(const std::string& payload) const
    {
        return m_posted.Any([&](const Posted& p) { return p.payload == payload; });
    }

    void Clear() { m_posted.Clear(); }

private:
    CRecorder<Posted> m_posted;
};

}  // namespace dadutest
