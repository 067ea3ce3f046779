/*
 * Builds the logger's network side. The constructor makes one shared I/O context for both
 * receivers and parses the reply address once. The Start calls bind each receiver and install its
 * handler, and StartThread then runs the context, so handlers begin posting to the machine's
 * external queue. Data reads are filtered down to "#THB" datagrams and held back through the
 * backlog, whose resume callback restarts reading. Stop halts the thread and the context before it
 * reports the command-line counts that are still held back.
 */
#include "CLoggerIo.h"

#include "CDatagramBacklog.h"
#include "CDatagramBatch.h"
#include "CFsmBase.h"
#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "FsmSignalNumbers.h"
#include "UdpSend.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ip = boost::asio::ip;

namespace {

constexpr char kThbMarker[] = "#THB";
// sizeof counts the terminating null, so the length is 4.
constexpr std::size_t kThbMarkerLength = sizeof kThbMarker - 1;

bool BeginsWithThbMarker(const char* data, std::size_t length)
{
    // The length check comes first, so memcmp never reads past the end of a short datagram.
    return length >= kThbMarkerLength && std::memcmp(data, kThbMarker, kThbMarkerLength) == 0;
}

}  // namespace

CLoggerIo::CLoggerIo(CFsmBase& control)
    : m_control(control),
      m_ioContext(std::make_shared<boost::asio::io_context>()),
      m_dataReceiver(m_ioContext),
      m_commandReceiver(m_ioContext),
      m_replyAddress("127.0.0.1:" + std::to_string(kReplyPort)),
      m_replyEndpointValid(ParseDestination(m_replyAddress, 0, m_replyEndpoint)),
      m_commandLines(std::make_shared<SCommandLines>())
{
    // Written verbatim: a receiver's line is never used as a format.
    auto logHandler = [&control](const std::string& text) { control.TraceData("%s", text.c_str()); };
    m_dataReceiver.SetLogHandler(logHandler);
    m_commandReceiver.SetLogHandler(logHandler);
}

CLoggerIo::~CLoggerIo()
{
    Stop();
}

void CLoggerIo::StartDataReceiver(int port, std::shared_ptr<CDatagramBacklog> backlog)
{
    m_dataReceiver.Start(port);
    m_dataReceiver.SetBatchHandler(MakeThbBatchHandler(m_control, backlog));
    if (backlog) {
        // Resume is handed to the backlog, so a receiver paused by a false handler result is
        // restarted from the backlog's side.
        CUdpReceiver* dataReceiver = &m_dataReceiver;
        backlog->SetResume([dataReceiver] { dataReceiver->Resume(); });
    }
}

void CLoggerIo::StartCommandReceiver(int port, const CCommandSources& sources)
{
    m_commandReceiver.Start(port);
    m_commandReceiver.SetDataHandler(MakeCommandDataHandler(m_control, sources, m_commandLines));
}

void CLoggerIo::StartThread()
{
    m_ioThread.Start(m_ioContext, m_control);
}

void CLoggerIo::RebindDataPort(int port)
{
    RebindDataPort(m_dataReceiver, port);
}

void CLoggerIo::SendReply(const CVSXSignal& signal) const
{
    // If the reply address could not be parsed, nothing is sent.
    if (m_replyEndpointValid)
        SendSentence(&signal, m_replyEndpoint);
}

void CLoggerIo::StopReceivers()
{
    m_commandReceiver.Stop();
    m_dataReceiver.Stop();
}

void CLoggerIo::Stop()
{
    m_ioThread.Stop();
    m_ioContext->stop();
    // No handler runs any more: the counts add up to the datagrams refused.
    TraceHeldLines(m_control, m_commandLines->refused, "Command datagram refused");
    TraceHeldLines(m_control, m_commandLines->dropped, "Command datagram dropped");
}

void CLoggerIo::RebindDataPort(CUdpReceiver& receiver, int port)
{
    receiver.Stop();
    receiver.Restart(":" + std::to_string(port));
}

CUdpReceiver::BatchHandler CLoggerIo::MakeThbBatchHandler(CFsmBase& control,
                                                          std::shared_ptr<CDatagramBacklog> backlog)
{
    // Made once and reused by every call of the handler: cleared at each read and reserved for a
    // full batch, so pushes do not reallocate.
    auto accepted = std::make_shared<std::vector<SDatagramView>>();
    accepted->reserve(CUdpReceiver::kBatchSize);
    return [&control, backlog, accepted](const SDatagramView* views, std::size_t count) {
        accepted->clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (BeginsWithThbMarker(views[i].data, views[i].length))
                accepted->push_back(views[i]);
        }
        // A read with no "#THB" datagram posts nothing and keeps reading.
        if (accepted->empty())
            return true;
        control.PostExternal(new CDatagramBatch(&control, accepted->data(), accepted->size(), backlog));
        // The result tells the receiver whether to keep reading. Without a backlog it is always
        // true; with one, it is whatever KeepReading says once this batch is counted.
        return !backlog || backlog->KeepReading();
    };
}

CUdpReceiver::DataHandler CLoggerIo::MakeCommandDataHandler(CFsmBase& control, const CCommandSources& sources,
                                                            std::shared_ptr<SCommandLines> lines)
{
    return [&control, sources, lines](const char* data, std::size_t length, const ip::udp::endpoint& source) {
        // The source is checked before parsing, so the bytes of a refused datagram are never read.
        if (!sources.Allows(source.address())) {
            ThrottledTraceData(control, lines ? &lines->refused : nullptr,
                               "Command datagram refused: source %s is not allowed to command the logger",
                               source.address().to_string().c_str());
            return;
        }
        ParseCommandSentence(control, data, length, lines ? &lines->dropped : nullptr);
    };
}
