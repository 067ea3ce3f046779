// The system's fixed ports: data port 3021, command port 5093 and the reply
// address 127.0.0.1:4002.

#include "../../net/NetTestHarness.h"
#include "CIoThread.h"
#include "CLoggerIo.h"
#include "CProcessPorts.h"
#include "CUdpReceiver.h"
#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "UdpSend.h"
#include "FsmSignalNumbers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using nettest::CReceiverLog;
using nettest::CRecordingFsm;
using nettest::WithoutBufferLine;
using nettest::CRecordingTrace;
using nettest::CUdpListener;
using dadutest::WaitFor;

namespace {

/// What a status-sending job does: a carrier signal with a copy of the
/// sentence, sent by the logger's reply sender.
void SendStatus(const CLoggerIo& io, const std::string& status, int32_t carrier)
{
    // BuildStatusSentence makes the wire text from the status word. The test below expects "ON" to
    // become the 15-byte "$THVSX,182,ON\n\r", whatever carrier number is used.
    const std::string sentence = BuildStatusSentence(status);
    // The signal is owned by a unique_ptr whose deleter is CFsmBase::DiscardSignal, so it is
    // released through the FSM's discard function when SendStatus returns.
    const std::unique_ptr<CVSXSignal, void (*)(CFsmSignal*)> signal(
        CVSXSignal::WithCopy(carrier, sentence.data(), sentence.size()), &CFsmBase::DiscardSignal);
    // Only the sentence bytes reach the wire. The carrier number selects the signal but does not
    // appear in the datagram, which goes to the logger's fixed reply address.
    io.SendReply(*signal);
}

}  // namespace

TEST(ReplyAddress, StatusSentencesArriveByteExact)
{
    // The listener is bound before the logger exists, so no reply can be sent before anyone
    // listens. If the port is taken, the test stops with a message instead of waiting in Receive.
    CUdpListener controller(4002);
    ASSERT_TRUE(controller.Bound()) << "127.0.0.1:4002 is in use";
    CRecordingFsm fsm;
    const CLoggerIo io(fsm);
    // The reply address is built in and not set by the test, so this checks the fixed value
    // itself.
    EXPECT_EQ(io.ReplyAddress(), "127.0.0.1:4002");

    SendStatus(io, "ON", THVSX_162);
    std::string got;
    ASSERT_TRUE(controller.Receive(got));
    EXPECT_EQ(got, std::string("$THVSX,182,ON\n\r"));
    // 13 visible characters plus two terminator bytes, newline then carriage return in that order;
    // "OFF" below makes it 16.
    EXPECT_EQ(got.size(), 15u);

    // Logging not selected: two OFF datagrams back to back.
    SendStatus(io, "OFF", THVSX_163);
    // Both sends come before any Receive, so the listener must queue two separate datagrams; each
    // arrives whole and on its own, not merged.
    SendStatus(io, "OFF", THVSX_163);
    ASSERT_TRUE(controller.Receive(got));
    EXPECT_EQ(got, std::string("$THVSX,182,OFF\n\r"));
    EXPECT_EQ(got.size(), 16u);
    ASSERT_TRUE(controller.Receive(got));
    EXPECT_EQ(got, std::string("$THVSX,182,OFF\n\r"));
}

// Each test creates only the receivers it needs, so TearDown stops only those that exist, and then
// the I/O thread that runs their shared io_context.
class FixedPortReceivers : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_command)
            m_command->Stop();
        if (m_data)
            m_data->Stop();
        m_ioThread.Stop();
    }

    std::unique_ptr<CUdpReceiver> MakeReceiver(CReceiverLog& log)
    {
        // Every receiver shares m_io, the context that m_ioThread runs once a test starts it.
        auto receiver = std::make_unique<CUdpReceiver>(m_io);
        // The log handler is installed before Start, so the bind steps Start performs are
        // recorded.
        receiver->SetLogHandler(log.Handler());
        return receiver;
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    CRecordingTrace m_trace;
    // Declared after m_trace because members are built in declaration order, so the trace exists
    // when the FSM takes its address.
    CRecordingFsm m_fsm{&m_trace, 8};
    CIoThread m_ioThread;
    CReceiverLog m_dataLog;
    CReceiverLog m_commandLog;
    std::unique_ptr<CUdpReceiver> m_data;
    std::unique_ptr<CUdpReceiver> m_command;
};

TEST_F(FixedPortReceivers, StartUpOnDataAndCommandPorts)
{
    m_data = MakeReceiver(m_dataLog);
    m_data->Start(3021);
    // Handlers are attached after Start but before m_ioThread runs the context, so no receive
    // completion runs before a handler is in place.
    m_data->SetBatchHandler(CLoggerIo::MakeThbBatchHandler(m_fsm, nullptr));
    m_command = MakeReceiver(m_commandLog);
    // The command port comes from the process-name lookup; the checks below expect it to resolve
    // to 5093.
    m_command->Start(CProcessPorts::LookupProcessPort("DADUDAZAV_CMD"));
    m_command->SetDataHandler(CLoggerIo::MakeCommandDataHandler(m_fsm));
    m_ioThread.Start(m_io, m_fsm);

    // WithoutBufferLine removes the buffer line, so only these four steps are compared, in this
    // order.
    EXPECT_EQ(WithoutBufferLine(m_dataLog.Lines()),
              (std::vector<std::string>{"Set reuse_address to true", "Bind to input port 3021", "Bound to input port",
                                        "UDP receive starting"}));
    EXPECT_EQ(WithoutBufferLine(m_commandLog.Lines()),
              (std::vector<std::string>{"Set reuse_address to true", "Bind to input port 5093", "Bound to input port",
                                        "UDP receive starting"}));
    EXPECT_EQ(m_data->LocalPort(), 3021);
    EXPECT_EQ(m_command->LocalPort(), 5093);

    ASSERT_TRUE(SendUdpDatagram("#THB datagram", "127.0.0.1:3021", 0));
    // Waiting for the first post before sending the second fixes their order in the snapshot,
    // since they arrive on two different sockets.
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() == 1; }));
    ASSERT_TRUE(SendUdpDatagram("$THVSX,24,\n\r", "127.0.0.1:5093", 0));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() == 2; }));
    const auto posted = m_fsm.Snapshot();
    EXPECT_EQ(posted[0].number, THBINARY_TGM);
    EXPECT_EQ(posted[0].payload, "#THB datagram");
    EXPECT_EQ(posted[1].number, THVSX_24);
    EXPECT_EQ(posted[1].payload, std::string("$THVSX,24,\n\r"));
    // "$THVSX,24," is 10 bytes, plus "\n\r": the payload is posted byte for byte, terminators
    // included.
    EXPECT_EQ(posted[1].payload.size(), 12u);
}

TEST_F(FixedPortReceivers, UnknownProcessNameGetsASystemChosenPort)
{
    m_command = MakeReceiver(m_commandLog);
    // An unknown name must not throw. The receiver still starts, and a non-zero LocalPort shows
    // that the system picked a port.
    EXPECT_NO_THROW(m_command->Start(CProcessPorts::LookupProcessPort("NOSUCHPROCESS_CMD")));
    EXPECT_EQ(m_commandLog.Lines().back(), "UDP receive starting");
    EXPECT_NE(m_command->LocalPort(), 0);
}

TEST_F(FixedPortReceivers, RestartOnDataPortEndsInLoggingStarting)
{
    m_data = MakeReceiver(m_dataLog);
    m_data->Start(3021);
    m_data->SetBatchHandler(CLoggerIo::MakeThbBatchHandler(m_fsm, nullptr));
    m_ioThread.Start(m_io, m_fsm);
    // The log is cleared so that only the lines written by the rebind are compared.
    m_dataLog.Clear();
    // Rebinding a running receiver repeats the bind steps but ends with "Logging starting" rather
    // than "UDP receive starting".
    CLoggerIo::RebindDataPort(*m_data, 3021);
    EXPECT_EQ(WithoutBufferLine(m_dataLog.Lines()),
              (std::vector<std::string>{"Set reuse_address to true", "Bind to input port 3021", "Bound to input port",
                                        "Logging starting"}));
    ASSERT_TRUE(SendUdpDatagram("#THB after restart", "127.0.0.1:3021", 0));
    // Datagrams sent after the rebind still reach the FSM through the batch handler attached
    // before it.
    EXPECT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB after restart"); }));
}
