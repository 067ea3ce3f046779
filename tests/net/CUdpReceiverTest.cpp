// UDP receivers on loopback: the receive loop, the handlers, restarting on
// another port and stopping.

#include "CIoThread.h"
#include "CUdpReceiver.h"
#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "FsmSignalNumbers.h"
#include "NetTestHarness.h"
#include "TestSupport.h"
#include "ThbDatagram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <future>
#include <thread>

using nettest::CRecordingFsm;
using nettest::CRecordingTrace;
using nettest::CUdpListener;
using nettest::kBufferLinePrefix;
using nettest::SendTo;
using nettest::WithoutBufferLine;
using dadutest::WaitFor;

namespace {

/// Hands every datagram to the machine as a signal carrying a copy of it.
CUdpReceiver::DataHandler PostEveryDatagram(CFsmBase& machine)
{
    // The endpoint is ignored. The machine is captured by reference, so it must outlive every
    // receive that can still call this handler.
    return [&machine](const char* data, std::size_t length, const boost::asio::ip::udp::endpoint&) {
        machine.PostExternal(CVSXSignal::WithCopy(THBINARY_TGM, data, length));
    };
}

/// A receiver moved to another port while its loop runs.
void MoveToPort(CUdpReceiver& receiver, int port)
{
    // Restart is always preceded by Stop here. The ":port" form leaves the host empty.
    receiver.Stop();
    receiver.Restart(":" + std::to_string(port));
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Process-wide CPU time in seconds; nanoseconds are divided by 1e9 to join the whole seconds.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class UdpReceiverTest : public nettest::CReceiverFixture {
protected:
    /// Start on a free port posting every datagram, I/O thread running.
    int StartPostingReceiver() { return StartWith(PostEveryDatagram(m_fsm)); }
};

}  // namespace

TEST_F(UdpReceiverTest, StartLogsItsStepsInOrder)
{
    // Port 0 lets the kernel pick a free port, which LocalPort reports afterwards.
    m_receiver->Start(0);
    const auto lines = Log();
    // Apart from the optional buffer line, the start logs these four steps in this order.
    EXPECT_EQ(WithoutBufferLine(lines),
              (std::vector<std::string>{"Set reuse_address to true", "Bind to input port 0", "Bound to input port",
                                        "UDP receive starting"}));
    // At most one extra line, right before the loop starts, when the kernel granted less.
    EXPECT_LE(lines.size(), 5u);
    // When the buffer line is there, it is the fourth line, before "UDP receive starting".
    if (lines.size() == 5u) {
        EXPECT_EQ(lines[3].rfind(kBufferLinePrefix, 0), 0u) << lines[3];
    }
    EXPECT_NE(m_receiver->LocalPort(), 0);
}

TEST(UdpReceiverBuffer, SmallerGrantIsLoggedOnce)
{
    // Without the privilege to force a size, the kernel caps the plain request
    // at net.core.rmem_max (it books twice that; the option reads back half).
    const auto readRmemMax = [] {
        long value = 0;
        // A file that cannot be opened or parsed leaves 0, and the check below then skips the
        // test.
        if (FILE* file = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
            if (std::fscanf(file, "%ld", &value) != 1)
                value = 0;
            std::fclose(file);
        }
        return value;
    };
    const long rmemMax = readRmemMax();
    // A limit at or above the receiver's request would grant the whole buffer, so there would be
    // no smaller grant to log.
    if (rmemMax <= 0 || rmemMax >= CUdpReceiver::kReceiveBufferBytes)
        GTEST_SKIP() << "the system grants the whole receive buffer";

    // The privilege is dropped in a child process, which reports its log lines.
    std::string text;
    // Running in a child keeps the test process's own capabilities intact; the child's return
    // value arrives as `text`.
    const bool reported = dadutest::ReportFromChild(
        [] {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (syscall(SYS_capget, &header, data) == 0) {
                // Capabilities are kept in 32-bit words, so the word index is CAP_NET_ADMIN / 32
                // and the bit within it is CAP_NET_ADMIN % 32. Only the effective set is cleared.
                data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
                syscall(SYS_capset, &header, data);
            }
            std::string lines;
            try {
                auto io = std::make_shared<boost::asio::io_context>();
                CUdpReceiver receiver(io);
                receiver.SetLogHandler([&](const std::string& line) { lines += line + "\n"; });
                receiver.Start(0);
            } catch (const std::exception& e) {
                // An exception becomes a line of the report, so it shows up as a mismatch in the
                // comparison below.
                lines += std::string("exception ") + e.what() + "\n";
            }
            return lines;
        },
        text);
    EXPECT_TRUE(reported);
    // The setting is machine-wide: the package test raises it while its
    // package is installed, which may happen while this test runs.
    if (readRmemMax() != rmemMax)
        GTEST_SKIP() << "net.core.rmem_max changed while the receiver started";
    const std::string granted = std::to_string(rmemMax);
    // The buffer line comes between the bind and the receive start and reports the granted size.
    EXPECT_EQ(text, "Set reuse_address to true\nBind to input port 0\nBound to input port\n"
                    "Receive buffer: asked 32000000 bytes, granted " + granted + "\nUDP receive starting\n");
}

TEST_F(UdpReceiverTest, StartOnBusyPortLogsAndThrows)
{
    CUdpListener busy(0);  // no reuse-address: a second bind must fail
    ASSERT_TRUE(busy.Bound());
    // The listener is on 127.0.0.1; the receiver binds 0.0.0.0 on the same port.
    try {
        m_receiver->Start(busy.Port());
        FAIL() << "Start did not throw";
    } catch (const boost::system::system_error& e) {
        const auto lines = Log();
        ASSERT_FALSE(lines.empty());
        // The error is logged with the same text that is thrown.
        EXPECT_EQ(lines.back(), std::string(e.what()));
        EXPECT_NE(lines.back().find("bind"), std::string::npos);
        EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
    }
    // Nothing is logged after the failed bind.
    EXPECT_EQ(Log().size(), 3u);  // reuse, bind, then the error
}

TEST_F(UdpReceiverTest, StartWithPortOutOfRangeThrows)
{
    // 70000 is above the largest port, 65535.
    EXPECT_THROW(m_receiver->Start(70000), boost::system::system_error);
    // The bind step is logged before the port is rejected.
    EXPECT_EQ(Log().at(1), "Bind to input port 70000");
}

TEST_F(UdpReceiverTest, DatagramsArriveByteExactFromOneByteToLargest)
{
    dadutest::CRecorder<std::string> received;
    m_receiver->Start(0);
    // The handler is set before the I/O thread starts, so nothing is read until it is in place.
    m_receiver->SetDataHandler([&](const char* data, std::size_t length, const boost::asio::ip::udp::endpoint&) {
        received.Add(std::string(data, length));
    });
    m_ioThread.Start(m_io, m_fsm);
    const int port = m_receiver->LocalPort();

    // The sizes include 1472 and 1473, either side of one Ethernet frame's IPv4 UDP payload, and
    // 65507, the largest IPv4 UDP payload.
    const std::size_t sizes[] = {1, 2, 3, 4, 5, 100, 1472, 1473, 8192, 65506, 65507};
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string datagram = dadutest::DatagramOfSize(size, size);
        ASSERT_TRUE(SendTo(port, datagram));
        ASSERT_TRUE(WaitFor([&] { return received.Count() > 0; }));
        const std::vector<std::string> got = received.Snapshot();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), size);
        EXPECT_TRUE(got[0] == datagram);
        // Clearing lets the next size wait for its own datagram alone.
        received.Clear();
    }
}

TEST_F(UdpReceiverTest, FailedRestartIsLoggedNeverThrownAndALaterRestartWorks)
{
    const int port = StartPostingReceiver();
    CUdpListener busy(0);
    struct Case {
        std::string address;
        std::string error;  // part of the last log line
    };
    // Each address that cannot be used leaves a log line naming the parser or the system call that
    // failed.
    const std::vector<Case> cases = {
        {":abc", "invalid stoi argument"},
        {"", "invalid stoi argument"},
        {":99999999999", "stoi argument out of range"},
        {":70000", "port number out of range"},
        {"not-an-address:" + std::to_string(nettest::FreeUdpPort()), "make_address_v4"},
        {":" + std::to_string(busy.Port()), "bind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ClearLog();
        m_receiver->Stop();
        EXPECT_NO_THROW(m_receiver->Restart(c.address));
        const auto lines = Log();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.error), std::string::npos) << lines.back();
        // "Logging starting" appears only after a successful restart, so none of these cases
        // counts as started.
        for (const std::string& line : lines)
            EXPECT_NE(line, "Logging starting");
    }
    SendTo(port, "#THB while broken");

    const int newPort = nettest::FreeUdpPort();
    MoveToPort(*m_receiver, newPort);
    ASSERT_TRUE(SendTo(newPort, "#THB recovered"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB recovered"); }));
    EXPECT_FALSE(m_fsm.HasPayload("#THB while broken"));
}

TEST_F(UdpReceiverTest, RestartWithMulticastHostJoinsAndKeepsReceivingUnicast)
{
    StartPostingReceiver();
    const int port = nettest::FreeUdpPort();
    ClearLog();
    m_receiver->Stop();
    // Spaces around the host and the port are accepted. The receiver joins the multicast group and
    // still gets unicast datagrams sent to loopback on the same port.
    m_receiver->Restart(" 239.255.42.99 : " + std::to_string(port));
    const auto lines = Log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Logging starting");
    ASSERT_TRUE(SendTo(port, "#THB unicast"));
    EXPECT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB unicast"); }));
}

TEST_F(UdpReceiverTest, EveryReceiverSharesItsPortWithACoListener)
{
    // A co-listener to a sensor feed binds the same port with reuse-address.
    const struct {
        const char* label;
        const char* host;  // nullptr: Start(port)
    } cases[] = {
        {"started", nullptr},
        {"restarted on a port", ""},
        {"restarted on a unicast host", "127.0.0.1"},
        {"restarted on a multicast group", "239.255.42.98"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new receiver for each case, so each path is tried from a fresh start.
        auto receiver = MakeReceiver();
        const int port = nettest::FreeUdpPort();
        ClearLog();
        if (c.host == nullptr) {
            receiver->Start(port);
        } else {
            receiver->Restart(std::string(c.host) + ":" + std::to_string(port));
        }
        ASSERT_EQ(receiver->LocalPort(), port);
        // Every way of starting sets reuse-address first, before the bind.
        EXPECT_EQ(Log().at(0), "Set reuse_address to true");
        CUdpListener coListener(port, true);
        EXPECT_TRUE(coListener.Bound());
        // Stopping frees the port before the next case.
        receiver->Stop();
    }
}

TEST_F(UdpReceiverTest, StoppedReceiverLeavesContextWithoutWork)
{
    // No I/O thread and no work guard: run() returns only when the loop has
    // really ended; a loop that re-armed on the closed socket would spin forever.
    m_receiver->Start(0);
    m_receiver->SetDataHandler(PostEveryDatagram(m_fsm));
    const int port = m_receiver->LocalPort();
    ASSERT_TRUE(SendTo(port, "#THB one"));
    while (m_fsm.Count() == 0)
        ASSERT_EQ(m_io->run_one_for(std::chrono::seconds(30)), 1u);
    m_receiver->Stop();
    SendTo(port, "#THB after stop");
    // run() returns only once the context has no work left, so finishing shows the stopped loop
    // did not re-arm.
    auto done = std::async(std::launch::async, [this] { return m_io->run(); });
    ASSERT_TRUE(WaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // Besides the possible aborted receive, the datagram sent after the stop is never handled.
    EXPECT_LE(done.get(), 1u);  // at most the aborted receive
    EXPECT_EQ(m_fsm.Count(), 1u);
}

TEST_F(UdpReceiverTest, StoppedReceiverDoesNotSpinWhileContextRuns)
{
    const int port = StartPostingReceiver();
    ASSERT_TRUE(SendTo(port, "#THB one"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() == 1; }));
    m_receiver->Stop();
    SendTo(port, "#THB after stop");
    // The count is taken after the stop; a loop that re-armed on the closed socket would add
    // completions and burn CPU during the following second.
    const uint64_t completions = m_receiver->CompletionCount();
    const double cpuBefore = ProcessCpuSeconds();
    const auto windowEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    WaitFor([&] { return std::chrono::steady_clock::now() >= windowEnd; });
    // Less than half a CPU-second in a one-second window, with the thread still running.
    EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5);
    EXPECT_LE(m_receiver->CompletionCount(), completions + 1);
    EXPECT_EQ(m_fsm.Count(), 1u);
    EXPECT_TRUE(m_ioThread.IsRunning());
}

namespace {

/// The descriptor of this process's UDP socket bound to `port`, or -1.
int FindUdpSocket(int port)
{
    // Each entry's name is a descriptor number. "." and ".." parse as 0 and are skipped together
    // with 0 to 2.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2)
            continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        // Only an IPv4 datagram socket bound to any address on `port` matches, which is how the
        // receiver binds. A descriptor that is not a socket fails getsockopt and is passed over.
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_DGRAM &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port && local.sin_addr.s_addr == INADDR_ANY) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

TEST_F(UdpReceiverTest, ReceiveErrorDoesNotStopLaterDatagrams)
{
    const int port = StartPostingReceiver();
    const int fd = FindUdpSocket(port);
    ASSERT_GE(fd, 0);
    // With IP_RECVERR an ICMP port-unreachable for a datagram this socket sent
    // makes its next receive fail with "connection refused".
    int on = 1;
    // The option is set on the receiver's own socket, found by its port.
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    sockaddr_in closed = dadutest::Ipv4Address(INADDR_LOOPBACK, nettest::FreeUdpPort());
    const uint64_t before = m_receiver->CompletionCount();
    // The datagram goes out through the receiver's socket to an unused port, so the refusal comes
    // back to that socket.
    ASSERT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&closed), sizeof closed), 1);
    // The error completion is counted though no datagram is delivered.
    ASSERT_TRUE(WaitFor([&] { return m_receiver->CompletionCount() > before; }));
    // The failed receive posts nothing to the machine.
    EXPECT_EQ(m_fsm.Count(), 0u);

    // The loop re-armed after the error, so a later datagram still arrives.
    ASSERT_TRUE(SendTo(port, "#THB after error"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB after error"); }));
}

TEST_F(UdpReceiverTest, ThrowingDataHandlerIsLoggedAndLoopGoesOn)
{
    std::atomic<int> calls{0};
    m_receiver->Start(0);
    m_receiver->SetDataHandler([&](const char*, std::size_t, const boost::asio::ip::udp::endpoint&) {
        // Only the first call throws, so the second datagram shows the loop went on.
        if (++calls == 1)
            throw std::runtime_error("handler broke");
    });
    m_ioThread.Start(m_io, m_fsm);
    const int port = m_receiver->LocalPort();
    ASSERT_TRUE(SendTo(port, "a"));
    ASSERT_TRUE(SendTo(port, "b"));
    ASSERT_TRUE(WaitFor([&] { return calls == 2; }));
    const auto lines = Log();
    // The handler's exception text appears in the log after this prefix.
    EXPECT_EQ(lines.back(), "Data handler failed: handler broke");
}

TEST_F(UdpReceiverTest, RebindAndStopRaceWithRunningLoop)
{
    // A sender floods both ports, a second thread calls Stop up to 200 times and this thread moves
    // the receiver between the ports 200 times, all while the loop runs.
    const int portA = StartPostingReceiver();
    const int portB = nettest::FreeUdpPort();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done) {
            SendTo(portA, "#THB flood a");
            SendTo(portB, "#THB flood b");
        }
    });
    std::thread stopper([&] {
        for (int i = 0; i < 200 && !done; ++i)
            m_receiver->Stop();
    });
    for (int i = 0; i < 200; ++i)
        MoveToPort(*m_receiver, i % 2 ? portA : portB);
    stopper.join();
    done = true;
    sender.join();

    // Once the threads are joined, one last move must leave a receiver that works.
    MoveToPort(*m_receiver, portB);
    ASSERT_TRUE(SendTo(portB, "#THB settled"));
    ASSERT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB settled"); }));
}

TEST_F(UdpReceiverTest, ReceiverDestroyedWhileDatagramsArrive)
{
    const int port = StartPostingReceiver();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done)
            SendTo(port, "#THB flood");
    });
    ASSERT_TRUE(WaitFor([&] { return m_fsm.Count() > 10; }));
    // Destroying the receiver while datagrams still arrive must not stop the context or the I/O
    // thread.
    m_receiver.reset();
    done = true;
    sender.join();
    // The context goes on serving other receivers.
    auto other = MakeReceiver();
    other->Start(0);
    other->SetDataHandler(PostEveryDatagram(m_fsm));
    ASSERT_TRUE(SendTo(other->LocalPort(), "#THB other"));
    EXPECT_TRUE(WaitFor([&] { return m_fsm.HasPayload("#THB other"); }));
    other->Stop();
}

namespace {

/// Batches as a batch handler saw them; pauses reading after the first one
/// while `pauseFirst` holds.
struct SBatchRecorder {
    dadutest::CRecorder<std::vector<std::string>> batches;
    bool pauseFirst = true;

    CUdpReceiver::BatchHandler Handler()
    {
        // Called on the I/O thread only, so the count below is this batch's.
        return [this](const SDatagramView* views, std::size_t count) {
            std::vector<std::string> batch;
            for (std::size_t i = 0; i < count; ++i)
                batch.emplace_back(views[i].data, views[i].length);
            batches.Add(std::move(batch));
            // False is returned for the first batch only, which pauses reading; every later batch
            // returns true.
            const bool keepReading = !(pauseFirst && batches.Count() == 1);
            return keepReading;
        };
    }
    std::vector<std::string> Datagrams()
    {
        std::vector<std::string> all;
        // Batches are joined in the order the handler saw them, so the order of all datagrams can
        // be compared.
        for (const auto& batch : batches.Snapshot())
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    std::size_t BatchCount() { return batches.Count(); }
};

}  // namespace

TEST_F(UdpReceiverTest, PausedReceiverLeavesDatagramsInTheSocketUntilResumed)
{
    SBatchRecorder recorder;
    m_receiver->Start(0);
    m_receiver->SetBatchHandler(recorder.Handler());
    m_ioThread.Start(m_io, m_fsm);
    const int port = m_receiver->LocalPort();

    ASSERT_TRUE(SendTo(port, "#THB 1"));
    ASSERT_TRUE(WaitFor([&] { return recorder.BatchCount() == 1; }));
    // Returning false from the batch handler leaves the receiver paused.
    EXPECT_TRUE(m_receiver->Paused());
    for (const char* text : {"#THB 2", "#THB 3", "#THB 4"})
        ASSERT_TRUE(SendTo(port, text));
    // Nothing is read while paused.
    EXPECT_FALSE(WaitFor([&] { return recorder.BatchCount() > 1; }, std::chrono::milliseconds(300)));

    m_receiver->Resume();
    // The three datagrams sent while paused waited in the socket and arrive after the first, in
    // the order sent.
    ASSERT_TRUE(WaitFor([&] { return recorder.Datagrams().size() == 4; }));
    EXPECT_EQ(recorder.Datagrams(), (std::vector<std::string>{"#THB 1", "#THB 2", "#THB 3", "#THB 4"}));
    EXPECT_FALSE(m_receiver->Paused());
    // Reading goes on after the resume.
    ASSERT_TRUE(SendTo(port, "#THB 5"));
    ASSERT_TRUE(WaitFor([&] { return recorder.Datagrams().size() == 5; }));
}

TEST_F(UdpReceiverTest, EveryDatagramIsDeliveredOrCountedAsDroppedByTheKernel)
{
    SBatchRecorder recorder;
    m_receiver->Start(0);
    m_receiver->SetBatchHandler(recorder.Handler());
    const int port = m_receiver->LocalPort();
    const int fd = FindUdpSocket(port);
    ASSERT_GE(fd, 0);
    // A small buffer, so that most of what arrives while paused is dropped.
    const int small = 16384;
    // The buffer is set on the receiver's own socket before the I/O thread starts reading.
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    m_ioThread.Start(m_io, m_fsm);

    ASSERT_TRUE(SendTo(port, "#THB first"));
    // The first batch pauses the receiver, so the 200 datagrams that follow pile up in the small
    // buffer.
    ASSERT_TRUE(WaitFor([&] { return m_receiver->Paused(); }));
    constexpr int kSent = 200;
    const std::string datagram = dadutest::Datagram(1, 1000);
    for (int i = 0; i < kSent; ++i)
        ASSERT_TRUE(SendTo(port, datagram));
    m_receiver->Resume();
    // Resumed: what the buffer held arrives; a last datagram shows it has
    // (sent again while the buffer may still be full).
    std::size_t sent = 1 + kSent;
    ASSERT_TRUE(WaitFor([&] {
        ++sent;
        if (!SendTo(port, "#THB last"))
            return false;
        return WaitFor(
            [&] {
                const auto all = recorder.Datagrams();
                return !all.empty() && all.back() == "#THB last";
            },
            std::chrono::seconds(1));
    }));
    m_receiver->Stop();
    EXPECT_GT(m_receiver->KernelDrops(), 0u);
    // Every datagram sent was either delivered or counted by the kernel as dropped.
    EXPECT_EQ(recorder.Datagrams().size() + m_receiver->KernelDrops(), sent);
    bool traced = false;
    for (const std::string& line : Log())
        traced = traced || line.find("WARNING: Datagrams dropped by the kernel so far: ") != std::string::npos;
    EXPECT_TRUE(traced);
}
