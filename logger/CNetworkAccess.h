#pragma once
// The logger's network side as its jobs use it: the data and command
// receivers and the reply sender. The real one is CLoggerIoAccess; a test may
// give the machine another.
// Thread affinity: the Start* calls, StopReceivers and Stop on the main thread
// (start-up and teardown); RebindDataPort and SendReply on the dispatch
// thread; KernelDrops from any thread.

#include <cstdint>
#include <memory>
#include <string>

class CDatagramBacklog;
class CVSXSignal;

class CNetworkAccess {
public:
    virtual ~CNetworkAccess() = default;

    /// Binds the data receiver to `port`; its datagrams are counted in
    /// `backlog`. False, with the reason in `error`, when it cannot receive.
    [[nodiscard]] virtual bool StartDataReceiver(int port, std::shared_ptr<CDatagramBacklog> backlog,
                                                 std::string& error) = 0;
    /// Binds the command receiver to `port`. False, with the reason in
    /// `error`, when it cannot receive.
    [[nodiscard]] virtual bool StartCommandReceiver(int port, std::string& error) = 0;
    /// From now on the receivers' datagrams reach the machine.
    virtual void StartThread() = 0;

    /// The data receiver moves to `port`.
    virtual void RebindDataPort(int port) = 0;
    /// Sends the signal's payload to the reply address; nothing before the
    /// receivers start.
    virtual void SendReply(const CVSXSignal& signal) = 0;

    /// Stops the command receiver, then the data receiver.
    virtual void StopReceivers() = 0;
    /// Stops the I/O thread, with the lines it still holds.
    virtual void Stop() = 0;

    /// Where status sentences go; empty before the receivers start.
    virtual const std::string& ReplyAddress() const = 0;
    /// Datagrams the kernel dropped on the data port since start.
    virtual uint64_t KernelDrops() const = 0;
};
