// The real data receiver sharing its port with a co-listener to a multicast
// sensor feed, inside a network namespace of the test's own.

#include "../net/NetTestHarness.h"
#include "CLoggerIo.h"
#include "CUdpReceiver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr const char* kInterface = "10.201.0.1";
constexpr const char* kGroup = "239.255.42.99";

/// A co-listener as another process of the survey PC would open it: address
/// reuse, the logger's port on any address, the group joined on the interface.
class CGroupListener {
public:
    explicit CGroupListener(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in any = dadutest::Ipv4Address(INADDR_ANY, port);
        ip_mreq membership{};
        ::inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
        ::inet_pton(AF_INET, kInterface, &membership.imr_interface);
        m_ready = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
                  ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    ~CGroupListener() { ::close(m_fd); }
    CGroupListener(const CGroupListener&) = delete;
    CGroupListener& operator=(const CGroupListener&) = delete;

    bool Ready() const { return m_ready; }
    bool Receive(std::string& datagram)
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 30000) != 1)
            return false;
        char buffer[2048];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got < 0)
            return false;
        datagram.assign(buffer, static_cast<std::size_t>(got));
        return true;
    }

private:
    int m_fd = -1;
    bool m_ready = false;
};

bool SendToGroup(int port, const std::string& datagram)
{
    return dadutest::SendDatagramThrough(
        [](int fd) {
            in_addr outgoing{};
            ::inet_pton(AF_INET, kInterface, &outgoing);
            return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) == 0;
        },
        kGroup, port, datagram);
}

/// Runs in a forked child inside a network namespace of its own with one
/// veth pair. Reports "logger=<got|lost>;co-listener=<got|lost>;" or
/// "SKIP:" and a reason.
std::string ShareThePortInPrivateNamespace()
{
    const std::string entered = dadutest::EnterPrivateNetwork(
        std::string("ip link set lo up && ip link add ds0 type veth peer name ds1 && ip addr add ") + kInterface +
        "/24 dev ds0 && ip link set ds0 up && ip link set ds1 up");
    if (!entered.empty())
        return entered;

    nettest::SPolledReceiver polled;
    std::string report;
    {
        // The logger's own start path; the context runs on this thread, as a
        // forked child of a threaded process must not start threads.
        polled.receiver.SetBatchHandler(CLoggerIo::MakeThbBatchHandler(polled.fsm, nullptr));
        const int port = polled.receiver.LocalPort();
        CGroupListener coListener(port);
        if (!coListener.Ready())
            return "co-listener could not bind the logger's port;";
        const std::string datagram = "#THB multicast feed";
        if (!SendToGroup(port, datagram))
            return "SKIP:cannot send to the multicast group";
        const bool logged = polled.PollUntil([&] { return polled.fsm.HasPayload(datagram); });
        std::string heard;
        const bool coHeard = coListener.Receive(heard) && heard == datagram;
        report = std::string("logger=") + (logged ? "got" : "lost") + ";co-listener=" + (coHeard ? "got" : "lost") +
                 ";";
        polled.receiver.Stop();
    }
    return report;
}

TEST(CLoggerIoSharedPort, MulticastFeedReachesTheLoggerAndACoListenerOnTheSamePort)
{
    std::string report;
    ASSERT_TRUE(dadutest::ReportFromChild(ShareThePortInPrivateNamespace, report)) << report;
    if (report.rfind("SKIP:", 0) == 0)
        GTEST_SKIP() << report.substr(5);
    EXPECT_EQ(report, "logger=got;co-listener=got;");
}

}  // namespace
