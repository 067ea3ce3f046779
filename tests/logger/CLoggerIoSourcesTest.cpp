// The real command receiver taking or refusing datagrams by their source
// address, inside a network namespace of the test's own.

#include "../net/NetTestHarness.h"
#include "CCommandSources.h"
#include "CLoggerIo.h"
#include "CLineThrottle.h"
#include "CUdpReceiver.h"
#include "FsmSignalNumbers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

/// Sends one datagram from `from` to `to`:`port`.
bool SendFrom(const char* from, const char* to, int port, const std::string& datagram)
{
    return dadutest::SendDatagramThrough(
        [from](int fd) {
            sockaddr_in local = dadutest::Ipv4Address(INADDR_ANY, 0);
            ::inet_pton(AF_INET, from, &local.sin_addr);
            return ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        },
        to, port, datagram);
}

/// Runs in a forked child inside a network namespace of its own: a veth pair
/// gives the host the non-loopback addresses 10.200.0.1-3. The real command
/// receiver, allowed 10.200.0.3 through DADU_COMMAND_SOURCES, gets one stop
/// sentence from each source. Reports "<source>=<posted|refused>;" per
/// source, or "SKIP:" and a reason.
/// In a forked child: a network namespace of its own with the veth pair;
/// empty, or "SKIP:" and a reason.
std::string EnterPrivateNamespace()
{
    const std::string entered = dadutest::EnterPrivateNetwork(
        "ip link set lo up"
        " && ip link add dc0 type veth peer name dc1"
        " && ip addr add 10.200.0.1/24 dev dc0"
        " && ip addr add 10.200.0.2/24 dev dc1"
        " && ip addr add 10.200.0.3/24 dev dc1"
        " && ip link set dc0 up && ip link set dc1 up");
    if (!entered.empty())
        return entered;
    ::setenv(CCommandSources::kVariable, "10.200.0.3", 1);
    return "";
}

std::string ReceiveInPrivateNamespace()
{
    const std::string entered = EnterPrivateNamespace();
    if (!entered.empty())
        return entered;

    nettest::SPolledReceiver polled;
    std::string report;
    {
        polled.receiver.SetDataHandler(
            CLoggerIo::MakeCommandDataHandler(polled.fsm, CCommandSources::FromEnvironment()));
        const int port = polled.receiver.LocalPort();
        const char* sources[] = {"127.0.0.1", "127.0.0.2", "10.200.0.2", "10.200.0.3"};
        for (const char* source : sources) {
            const std::size_t posted = polled.fsm.Count();
            const std::size_t refused = polled.trace.LinesWith("Command datagram refused").size();
            if (!SendFrom(source, std::string(source).rfind("127.", 0) == 0 ? "127.0.0.1" : "10.200.0.1", port,
                          "$THVSX,179,\n\r"))
                return std::string("SKIP:cannot send from ") + source;
            const bool done = polled.PollUntil([&] {
                return polled.fsm.Count() > posted ||
                       polled.trace.LinesWith("Command datagram refused").size() > refused;
            });
            report += std::string(source) + "=" + (!done ? "lost" : polled.fsm.Count() > posted ? "posted" : "refused");
            const auto lines = polled.trace.LinesWith(std::string("source ") + source + " is not allowed");
            report += lines.size() == 1 ? "+line;" : ";";
        }
        polled.receiver.Stop();
    }
    return report;
}

/// In the private namespace: a flood from a source that is not allowed, with
/// the logger's spaced-out lines. Reports "<lines>:<datagrams counted>" or
/// "SKIP:" and a reason.
std::string RefuseAFloodInPrivateNamespace(int sent)
{
    const std::string entered = EnterPrivateNamespace();
    if (!entered.empty())
        return entered;
    nettest::SPolledReceiver polled;
    auto lines = std::make_shared<CLoggerIo::SCommandLines>();
    polled.receiver.SetDataHandler(
        CLoggerIo::MakeCommandDataHandler(polled.fsm, CCommandSources::FromEnvironment(), lines));
    for (int i = 0; i < sent; ++i)
        if (!SendFrom("10.200.0.2", "10.200.0.1", polled.receiver.LocalPort(), "$THVSX,179,\n\r"))
            return "SKIP:cannot send from 10.200.0.2";
    // Taken off the socket once a datagram from loopback, sent last, is posted.
    if (!SendFrom("127.0.0.1", "127.0.0.1", polled.receiver.LocalPort(), "$THVSX,179,\n\r"))
        return "SKIP:cannot send from loopback";
    const bool done = polled.PollUntil([&] { return polled.fsm.Count() == 1; });
    polled.receiver.Stop();
    if (!done)
        return "the loopback datagram was not posted";
    TraceHeldLines(polled.fsm, lines->refused, "Command datagram refused");
    uint64_t counted = 0;
    const std::vector<std::string> written = polled.trace.LinesWith("Command datagram refused");
    for (const std::string& line : written) {
        const std::size_t since = line.find(" datagrams since the last line");
        if (since == std::string::npos) {
            ++counted;
            continue;
        }
        const std::size_t start = line.find_last_of("( ", since - 1) + 1;
        counted += std::stoull(line.substr(start, since - start));
    }
    return std::to_string(written.size()) + ":" + std::to_string(counted);
}

TEST(CCommandSources, FloodFromARefusedSourceGivesFewLinesWhoseCountsAddUp)
{
    constexpr int kSent = 2000;
    std::string report;
    ASSERT_TRUE(dadutest::ReportFromChild([] { return RefuseAFloodInPrivateNamespace(kSent); }, report)) << report;
    if (report.rfind("SKIP:", 0) == 0)
        GTEST_SKIP() << report.substr(5);
    const std::size_t colon = report.find(':');
    ASSERT_NE(colon, std::string::npos) << report;
    EXPECT_EQ(report.substr(colon + 1), std::to_string(kSent));
    // One line at once, and far fewer than one a datagram.
    EXPECT_GE(std::stoul(report.substr(0, colon)), 1u);
    EXPECT_LT(std::stoul(report.substr(0, colon)), 100u) << report;
}

TEST(CCommandSources, RealReceiverTakesLoopbackAndAllowedSourcesAndRefusesOthers)
{
    std::string report;
    ASSERT_TRUE(dadutest::ReportFromChild(ReceiveInPrivateNamespace, report)) << report;
    if (report.rfind("SKIP:", 0) == 0)
        GTEST_SKIP() << report.substr(5);
    // Loopback and the allowed host are taken; the other host gets one
    // trace line that names it, and nothing is posted.
    EXPECT_EQ(report, "127.0.0.1=posted;127.0.0.2=posted;10.200.0.2=refused+line;10.200.0.3=posted;");
}

}  // namespace
