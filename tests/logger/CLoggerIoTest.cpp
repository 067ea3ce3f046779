// The logger's network side: the "#THB" and command handlers on real
// receivers, moving the data port, and the owner of the I/O context, the
// receivers and the I/O thread.

#include "../net/NetTestHarness.h"
#include "CDatagramBacklog.h"
#include "CDatagramBatch.h"
#include "CIoThread.h"
#include "CLoggerIo.h"
#include "CUdpReceiver.h"
#include "CommandSentence.h"
#include "FsmSignalNumbers.h"
#include "TestSupport.h"
#include "ThbDatagram.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using nettest::CRecordingFsm;
using nettest::CRecordingTrace;
using nettest::SendTo;
using nettest::WithoutBufferLine;
using dadutest::WaitFor;

namespace {

// Adds one start helper to the shared receiver fixture. The tests below use the fixture's
// recording machine, trace, receiver, I/O context and I/O thread directly.
class LoggerIoHandlers : public nettest::CReceiverFixture {
protected:
    /// Start on a free port with the logger's "#THB" batch handler, I/O
    /// thread running.
    int StartThbReceiver() { return StartWithBatches(CLoggerIo::MakeThbBatchHandler(m_fsm, nullptr)); }
};

}  // namespace

// The cases probe the four-byte "#THB" prefix. Rejected cases are shorter than the marker, have a
// wrong first or fourth byte, differ in case, or have a leading space. Kept cases are the bare
// marker, binary bytes with a zero byte after it, and text joined to it with no separator.
TEST_F(LoggerIoHandlers, ThbHandlerKeepsOnlyDatagramsBeginningWithMarker)
{
    const int port = StartThbReceiver();
    struct Case {
        std::string datagram;
        bool kept;
    };
    // The seven-byte entry is built with an explicit length so that its embedded zero byte and the
    // bytes after it are sent.
    const std::vector<Case> cases = {
        {"#TH", false},
        {"#T", false},
        {"#", false},
        {"", false},
        {"$THB rest", false},
        {"#THX rest", false},
        {"#tHB rest", false},
        {" #THB", false},
        {"#THB", true},
        {std::string("#THB\0\xff\x01", 7), true},
        {"#THBmore bytes", true},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(SendTo(port, c.datagram));
        if (c.kept)
            expected.push_back(c.datagram);
    }
    // The sentinel is sent last, and the wait ends once it is posted, so the datagrams sent before
    // it are taken as handled when the list is compared.
    const std::string sentinel = "#THB sentinel";
    ASSERT_TRUE(SendTo(port, sentinel));
    expected.push_back(sentinel);
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload(sentinel); }));

    std::vector<std::string> got;
    // Each kept datagram must post one THBINARY_TGM signal owned by the recording machine with
    // append set, in sending order.
    for (const auto& posted : m_fsm.Snapshot()) {
        EXPECT_EQ(posted.number, THBINARY_TGM);
        EXPECT_EQ(posted.owner, &m_fsm);
        EXPECT_TRUE(posted.append);
        got.push_back(posted.payload);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(m_trace.Lines().empty());  // dropped without a trace line
}

// The payload must match the bytes of this datagram alone, with no tail left over from a longer
// datagram.
TEST_F(LoggerIoHandlers, ThbSignalPayloadIsExactlyTheReceivedBytes)
{
    const int port = StartThbReceiver();
    // A long datagram first leaves bytes behind in the receive buffer.
    const std::string large = dadutest::Datagram(1, dadutest::kLargestPayload);
    const std::string small = std::string("#THB\0s", 6);
    ASSERT_TRUE(SendTo(port, large));
    ASSERT_TRUE(SendTo(port, small));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() == 2; }));
    const auto posted = m_fsm.Snapshot();
    // 65507 is the largest UDP payload over IPv4: 65535 minus the 20-byte IP header and the 8-byte
    // UDP header.
    EXPECT_EQ(posted[0].payload.size(), 65507u);
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print both 64 KB strings.
    EXPECT_TRUE(posted[0].payload == large);
    EXPECT_EQ(posted[1].payload, small);
}

// A non-sentence and a sentence with a non-numeric number are each dropped. The valid one posts
// THVSX_179 carrying the whole sentence, "\n\r" included.
TEST_F(LoggerIoHandlers, CommandHandlerPostsSentenceSignals)
{
    // The receiver is set up by hand because it needs the command data handler, not the batch
    // handler. It starts on port 0, gets its handler, then the I/O thread starts.
    m_receiver->Start(0);
    m_receiver->SetDataHandler(CLoggerIo::MakeCommandDataHandler(m_fsm));
    m_ioThread.Start(m_io, m_fsm);
    const int port = m_receiver->LocalPort();

    ASSERT_TRUE(SendTo(port, "garbage"));
    ASSERT_TRUE(SendTo(port, "$THVSX,oops\n\r"));
    ASSERT_TRUE(SendTo(port, "$THVSX,179\n\r"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() == 1; }));
    const auto posted = m_fsm.Snapshot();
    EXPECT_EQ(posted[0].number, THVSX_179);
    EXPECT_EQ(posted[0].payload, "$THVSX,179\n\r");
    EXPECT_EQ(posted[0].owner, &m_fsm);
    // The two bad datagrams left one trace line each and the loop went on.
    EXPECT_EQ(m_trace.LinesWith("Command datagram dropped").size(), 2u);
}

// Numbers 2031, 2002, 6101 to 6103 and -50001 are dropped with a "not a command" line. For 182 and
// -1 the posted number is the sentence number plus 50000 (50182 and 49999).
TEST_F(LoggerIoHandlers, CommandHandlerPostsEverySentenceButTheMachinesOwnSignals)
{
    m_receiver->Start(0);
    m_receiver->SetDataHandler(CLoggerIo::MakeCommandDataHandler(m_fsm));
    m_ioThread.Start(m_io, m_fsm);
    const int port = m_receiver->LocalPort();

    const struct {
        const char* sentence;
        int32_t posted;  // 0: dropped
    } cases[] = {
        {"$THVSX,2031,#THB\n\r", 0},     {"$THVSX,2002\n\r", 0},      {"$THVSX,6101\n\r", 0},
        {"$THVSX,6102\n\r", 0},          {"$THVSX,6103\n\r", 0},      {"$THVSX,-50001\n\r", 0},
        {"$THVSX,2001\n\r", DB_READ_ERROR}, {"$THVSX,182,ON\n\r", 50182}, {"$THVSX,-1\n\r", 49999},
        {"$THVSX,6,\n\r", THVSX_6},      {"$THVSX,15,\n\r", THVSX_15}, {"$THVSX,24,\n\r", THVSX_24},
        {"$THVSX,178,C:\\d,t.thb,30,3021\n\r", THVSX_178},
        {"$THVSX,179,\n\r", THVSX_179}, {"$THVSX,10042,\n\r", INPUT_FREQ_REPORT},
    };
    std::vector<int32_t> expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(SendTo(port, c.sentence));
        if (c.posted != 0)
            expected.push_back(c.posted);
    }
    // Both waits are needed, because the signal count alone does not show that the six dropped
    // sentences were handled.
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() == expected.size(); }));
    ASSERT_TRUE(WaitFor([&] { return m_trace.LinesWith("Command datagram dropped").size() == 6u; }));
    std::vector<int32_t> posted;
    for (const auto& signal : m_fsm.Snapshot())
        posted.push_back(signal.number);
    EXPECT_EQ(posted, expected);
    // Each dropped number must be named in exactly one trace line.
    for (const char* number : {"2031", "2002", "6101", "6102", "6103", "-50001"})
        EXPECT_EQ(m_trace.LinesWith(std::string("sentence number ") + number + " is not a command").size(), 1u)
            << number;
}

// After the rebind, the receiver listens only on the new port and records it as its restart
// address.
TEST_F(LoggerIoHandlers, RebindDataPortMovesReceptionToNewPort)
{
    const int oldPort = StartThbReceiver();
    ASSERT_TRUE(SendTo(oldPort, "#THB before"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB before"); }));

    const int newPort = nettest::FreeUdpPort();
    ClearLog();
    CLoggerIo::RebindDataPort(*m_receiver, newPort);
    const auto lines = Log();
    // Apart from the line WithoutBufferLine filters out, the rebind writes exactly these four
    // lines in this order.
    EXPECT_EQ(WithoutBufferLine(lines),
              (std::vector<std::string>{"Set reuse_address to true", "Bind to input port " + std::to_string(newPort),
                                        "Bound to input port", "Logging starting"}));
    // Checked on the unfiltered list, so "Logging starting" is the very last line even with the
    // filtered line present.
    EXPECT_EQ(lines.back(), "Logging starting");
    EXPECT_EQ(m_receiver->LocalPort(), newPort);
    EXPECT_EQ(m_receiver->LastRestartAddress(), ":" + std::to_string(newPort));

    // The result is not asserted, because nothing listens on the old port any more.
    SendTo(oldPort, "#THB old port");
    ASSERT_TRUE(SendTo(newPort, "#THB new port"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB new port"); }));
    ASSERT_TRUE(SendTo(newPort, "#THB new port again"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB new port again"); }));
    EXPECT_FALSE(m_fsm.HasPayload("#THB old port"));
    // Three payloads are expected: the one before the rebind and the two sent to the new port.
    EXPECT_EQ(m_fsm.Count(), 3u);
}

// Runs the whole owner on real sockets. Both receivers start, then the thread, and the receivers
// stop before Stop.
TEST(LoggerIo, ReceiversTraceTheirStepsPostToTheMachineAndTheDataPortMoves)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    auto backlog = std::make_shared<CDatagramBacklog>(1ull << 30);
    CLoggerIo io(fsm);
    // The reply address is checked before any receiver starts.
    EXPECT_EQ(io.ReplyAddress(), "127.0.0.1:4002");
    const int dataPort = nettest::FreeUdpPort();
    io.StartDataReceiver(dataPort, backlog);
    // Port 0 lets the command receiver take a free port, read back below.
    io.StartCommandReceiver(0, CCommandSources());
    io.StartThread();
    const int commandPort = io.CommandReceiver().LocalPort();
    EXPECT_EQ(io.DataReceiver().LocalPort(), dataPort);
    EXPECT_NE(commandPort, 0);
    // Both receivers' lines are Data lines of the machine, written verbatim.
    EXPECT_EQ(trace.LinesWith("Bind to input port " + std::to_string(dataPort)).size(), 1u);
    // The command receiver's bind line shows the requested port 0, not the port it got.
    EXPECT_EQ(trace.LinesWith("Bind to input port 0").size(), 1u);
    EXPECT_EQ(trace.LinesWith("UDP receive starting").size(), 2u);

    // The non-"#THB" datagram posts nothing and is not counted by the backlog: Received is 1 after
    // two datagrams.
    ASSERT_TRUE(SendTo(dataPort, "not a datagram of ours"));
    ASSERT_TRUE(SendTo(dataPort, "#THB one"));
    ASSERT_TRUE(WaitFor([&] { return fsm.Count() == 1; }));
    ASSERT_TRUE(SendTo(commandPort, "$THVSX,179\n\r"));
    ASSERT_TRUE(WaitFor([&] { return fsm.Count() == 2; }));
    EXPECT_EQ(backlog->Received(), 1u);

    const int newPort = nettest::FreeUdpPort();
    io.RebindDataPort(newPort);
    EXPECT_EQ(io.DataReceiver().LocalPort(), newPort);
    // Only the rebind writes "Logging starting"; the first starts wrote "UDP receive starting"
    // instead.
    EXPECT_EQ(trace.LinesWith("Logging starting").size(), 1u);
    ASSERT_TRUE(SendTo(newPort, "#THB two"));
    ASSERT_TRUE(WaitFor([&] { return fsm.Count() == 3; }));
    EXPECT_EQ(backlog->Received(), 2u);

    const auto posted = fsm.Snapshot();
    EXPECT_EQ(posted[0].number, THBINARY_TGM);
    EXPECT_EQ(posted[1].number, THVSX_179);
    EXPECT_EQ(posted[1].payload, "$THVSX,179\n\r");
    EXPECT_EQ(posted[2].number, THBINARY_TGM);
    for (const auto& signal : posted)
        EXPECT_EQ(signal.owner, &fsm);

    // StopReceivers comes before Stop, and Stop ends the I/O thread, which writes one "terminated"
    // line.
    io.StopReceivers();
    io.Stop();
    EXPECT_EQ(trace.LinesWith("Thread for IO context for server connections terminated").size(), 1u);
}
