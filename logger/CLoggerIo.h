#pragma once
// The logger's network side: the I/O context and the I/O thread that runs it,
// the data receiver ("#THB" datagrams), the command receiver (command
// sentences of allowed sources) and the reply sender to the controller's
// status listener, whose address is parsed once.
// Thread affinity: construction, the Start* calls, StopReceivers, Stop and
// the destructor on the main thread (start-up and teardown); RebindDataPort
// and SendReply on the dispatch thread. The receivers' handlers run on the
// I/O thread and reach the machine only through its external queue.

#include "CCommandSources.h"
#include "CIoThread.h"
#include "CLineThrottle.h"
#include "CUdpReceiver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <memory>
#include <string>

class CDatagramBacklog;
class CFsmBase;
class CVSXSignal;

class CLoggerIo {
public:
    /// Port of the controller's status listener on the loopback.
    static constexpr int kReplyPort = 4002;

    /// Creates the I/O context and both receivers (sockets open, not bound);
    /// the receivers' lines become Data trace lines of control.
    explicit CLoggerIo(CFsmBase& control);
    /// Stop().
    ~CLoggerIo();

    CLoggerIo(const CLoggerIo&) = delete;
    CLoggerIo& operator=(const CLoggerIo&) = delete;

    /// Binds the data receiver to port; each read's "#THB" datagrams go to the
    /// machine as one batch counted in backlog (may be null), which pauses
    /// and resumes the receiver. Throws what CUdpReceiver::Start throws.
    void StartDataReceiver(int port, std::shared_ptr<CDatagramBacklog> backlog);
    /// Binds the command receiver to port (0: one the system chooses); the
    /// sentences of allowed sources go to the machine. Throws as above.
    void StartCommandReceiver(int port, const CCommandSources& sources);
    /// Starts the I/O thread: from now on datagrams reach the machine.
    void StartThread();

    /// The data port changed: the data receiver moves to port.
    void RebindDataPort(int port);
    /// Sends the signal's payload to the reply address; nothing without
    /// payload. A failed send is dropped silently.
    void SendReply(const CVSXSignal& signal) const;

    /// Stops the command receiver, then the data receiver.
    void StopReceivers();
    /// Stops the I/O thread (or the context when the thread never ran),
    /// then writes the counts of refused and dropped command datagrams that
    /// their spaced-out lines still held back.
    void Stop();

    /// "127.0.0.1:4002".
    const std::string& ReplyAddress() const { return m_replyAddress; }
    CUdpReceiver& DataReceiver() { return m_dataReceiver; }
    CUdpReceiver& CommandReceiver() { return m_commandReceiver; }

    /// Stop, then Restart(":" + port).
    static void RebindDataPort(CUdpReceiver& receiver, int port);

    /// Data-port batch handler: the "#THB" datagrams of one read become one
    /// THBINARY_TGM batch (CDatagramBatch) at the back of the external queue,
    /// counted in the backlog; the receiver pauses while the backlog is above
    /// its high-water mark. Other datagrams are dropped silently.
    static CUdpReceiver::BatchHandler MakeThbBatchHandler(CFsmBase& control,
                                                          std::shared_ptr<CDatagramBacklog> backlog);
    /// The "Command datagram refused" and "Command datagram dropped" lines,
    /// each kind at most once a second.
    struct SCommandLines {
        CLineThrottle refused;
        CLineThrottle dropped;
    };
    /// Command-port handler: ParseCommandSentence on the received bytes of an
    /// allowed source; a datagram from any other source is dropped with a
    /// Data trace line that names the source. With lines, both kinds of line
    /// are spaced out by them; without, every datagram gets its line.
    static CUdpReceiver::DataHandler MakeCommandDataHandler(CFsmBase& control,
                                                            const CCommandSources& sources = CCommandSources(),
                                                            std::shared_ptr<SCommandLines> lines = nullptr);

private:
    CFsmBase& m_control;
    std::shared_ptr<boost::asio::io_context> m_ioContext;
    CUdpReceiver m_dataReceiver;
    CUdpReceiver m_commandReceiver;
    const std::string m_replyAddress;
    boost::asio::ip::udp::endpoint m_replyEndpoint;
    bool m_replyEndpointValid;
    const std::shared_ptr<SCommandLines> m_commandLines;
    /// Last: stopped and joined first, before the receivers go.
    CIoThread m_ioThread;
};
