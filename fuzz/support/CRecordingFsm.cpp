/*
 * Stands in as the target machine for the harnesses. Each posted signal is counted, and its
 * number, payload, append flag and owner are recorded. It is then discarded with its payload, so a
 * harness can compare what was posted against its input until Clear resets the record.
 */
#include "CRecordingFsm.h"

#include "CDatagramBatch.h"
#include "CVSXSignal.h"

CRecordingFsm::CRecordingFsm() : CFsmBase("FUZZ", nullptr, 0) {}

void CRecordingFsm::ExternalInput(CFsmSignal*& signal, bool append)
{
    if (signal == nullptr)
        return;
    ++m_count;
    m_lastNumber = signal->GetSignalNumber();
    m_lastAppended = append;
    m_lastOwnerIsThis = signal->GetOwner() == this;
    m_lastPayload.clear();
    if (auto* batch = dynamic_cast<CDatagramBatch*>(signal)) {
        // A batch's payload is its block: its datagrams are what was posted.
        for (std::size_t i = 0; i < batch->Count(); ++i)
            m_lastPayload.append(batch->Datagram(i).data, batch->Datagram(i).length);
    } else if (auto* vsx = dynamic_cast<CVSXSignal*>(signal)) {
        if (vsx->GetPayload() != nullptr && vsx->GetPayloadLength() > 0)
            m_lastPayload.assign(vsx->GetPayload(), static_cast<std::size_t>(vsx->GetPayloadLength()));
    }
    // Discarding here and nulling the caller's pointer takes the signal over, so the poster frees
    // nothing.
    DiscardSignal(signal);
    signal = nullptr;
}

void CRecordingFsm::Clear()
{
    m_count = 0;
    m_lastNumber = 0;
    m_lastPayload.clear();
    m_lastAppended = false;
    m_lastOwnerIsThis = false;
}
