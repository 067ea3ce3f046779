#pragma once
// Test harness of the network suites: the shared trace recorder, recording
// state machine and UDP listener under the suites' names, a receiver's log
// lines, and a fixture with one receiver on the I/O thread.

#include "CCaptureTrace.h"
#include "CFsmBase.h"
#include "CIoThread.h"
#include "CLineRecorder.h"
#include "CRecordingFsm.h"
#include "CUdpListener.h"
#include "CUdpReceiver.h"
#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "LogTrace/LogTrace.h"
#include "TestSupport.h"
#include "UdpSend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nettest {

using CRecordingTrace = CCaptureTrace;
using dadutest::CRecordingFsm;
using dadutest::CUdpListener;
using dadutest::FreeUdpPort;
using dadutest::Posted;

/// A receiver's log lines as its log handler writes them (from any thread).
using CReceiverLog = dadutest::CLineRecorder;

/// Start of the line a receiver writes when the kernel granted a smaller
/// receive buffer than asked (it depends on the machine).
constexpr const char* kBufferLinePrefix = "Receive buffer: asked 32000000 bytes, granted ";

/// Log lines without the optional receive-buffer line.
inline std::vector<std::string> WithoutBufferLine(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (line.rfind(kBufferLinePrefix, 0) != 0)
            kept.push_back(line);
    return kept;
}

/// One datagram to 127.0.0.1:port.
inline bool SendTo(int port, const std::string& datagram)
{
    return SendUdpDatagram(datagram, "127.0.0.1", port);
}

/// Runs the context's ready handlers on this thread until `done` holds or the
/// deadline passes: for a forked child of a threaded process (sanitizer
/// runtimes count), which must not start threads of its own.
inline bool PollUntil(boost::asio::io_context& io, const std::function<bool()>& done)
{
    return dadutest::WaitFor([&] {
        if (io.stopped())
            io.restart();
        io.poll();
        return done();
    });
}

/// What a forked child runs one receiver with (it must not start threads):
/// a context it polls on its own thread, a recording machine with a Data
/// trace, and the receiver, started on a free port.
struct SPolledReceiver {
    SPolledReceiver() { receiver.Start(0); }

    bool PollUntil(const std::function<bool()>& done) { return nettest::PollUntil(*io, done); }

    std::shared_ptr<boost::asio::io_context> io = std::make_shared<boost::asio::io_context>();
    CRecordingTrace trace;
    CRecordingFsm fsm{&trace, 8};
    CUdpReceiver receiver{io};
};

/// One receiver on a shared I/O context, its log lines kept, a recording
/// machine with a Data trace, and the I/O thread; all stopped at the end.
class CReceiverFixture : public testing::Test {
protected:
    void SetUp() override { m_receiver = MakeReceiver(); }

    void TearDown() override
    {
        if (m_receiver)
            m_receiver->Stop();
        m_ioThread.Stop();
    }

    /// Another receiver on the same context, logging to the same lines.
    std::unique_ptr<CUdpReceiver> MakeReceiver()
    {
        auto receiver = std::make_unique<CUdpReceiver>(m_io);
        receiver->SetLogHandler(m_log.Handler());
        return receiver;
    }

    std::vector<std::string> Log() const { return m_log.Lines(); }
    void ClearLog() { m_log.Clear(); }

    /// Starts the receiver on a free port with this handler and the I/O
    /// thread; returns the port.
    int StartWith(CUdpReceiver::DataHandler handler)
    {
        m_receiver->Start(0);
        m_receiver->SetDataHandler(std::move(handler));
        m_ioThread.Start(m_io, m_fsm);
        return m_receiver->LocalPort();
    }
    /// The same with a batch handler.
    int StartWithBatches(CUdpReceiver::BatchHandler handler)
    {
        m_receiver->Start(0);
        m_receiver->SetBatchHandler(std::move(handler));
        m_ioThread.Start(m_io, m_fsm);
        return m_receiver->LocalPort();
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    CRecordingTrace m_trace;
    CRecordingFsm m_fsm{&m_trace, 8};
    CIoThread m_ioThread;
    CReceiverLog m_log;
    std::unique_ptr<CUdpReceiver> m_receiver;
};


}  // namespace nettest
