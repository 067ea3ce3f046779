#pragma once
// The logger's real network side (CLoggerIo) behind the jobs' view of it.
// The I/O context and the receivers' sockets are made when the data receiver
// starts.
// Thread affinity: as CNetworkAccess.

#include "CNetworkAccess.h"

#include <memory>

class CFsmBase;
class CLoggerIo;

class CLoggerIoAccess : public CNetworkAccess {
public:
    /// The receivers' datagrams and lines go to `control`.
    explicit CLoggerIoAccess(CFsmBase& control);
    ~CLoggerIoAccess() override;

    CLoggerIoAccess(const CLoggerIoAccess&) = delete;
    CLoggerIoAccess& operator=(const CLoggerIoAccess&) = delete;

    bool StartDataReceiver(int port, std::shared_ptr<CDatagramBacklog> backlog, std::string& error) override;
    bool StartCommandReceiver(int port, std::string& error) override;
    void StartThread() override;
    void RebindDataPort(int port) override;
    void SendReply(const CVSXSignal& signal) override;
    void StopReceivers() override;
    void Stop() override;
    const std::string& ReplyAddress() const override;
    uint64_t KernelDrops() const override;

private:
    CFsmBase& m_control;
    std::unique_ptr<CLoggerIo> m_io;
};
