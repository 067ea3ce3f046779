// The real command receiver taking or refusing datagrams by their source
// address, inside a network namespace of the test's own.

#include "../net/NetTestHarness.h"
#include "CCommandSources.h"
#include "CLoggerIo.h"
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

namespace {

/// Sends one datagram from `from` to `to`:`port`.
bool SendFrom(const char* from, const char* to, int port, const std::string& datagram)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, to, &remote.sin_addr);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&remote),
                             sizeof remote) == static_cast<ssize_t>(datagram.size());
    ::close(fd);
    return ok;
}

/// Runs in a forked child inside a network namespace of its own: a veth pair
/// gives the host the non-loopback addresses 10.200.0.1-3. The real command
/// receiver, allowed 10.200.0.3 through DADU_COMMAND_SOURCES, gets one stop
/// sentence from each source. Reports "<source>=<posted|refused>;" per
/// source, or "SKIP:" and a reason.
std::string ReceiveInPrivateNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return "SKIP:no network namespace (needs root)";
    const char* script =
        "ip link set lo up"
        " && ip link add dc0 type veth peer name dc1"
        " && ip addr add 10.200.0.1/24 dev dc0"
        " && ip addr add 10.200.0.2/24 dev dc1"
        " && ip addr add 10.200.0.3/24 dev dc1"
        " && ip link set dc0 up && ip link set dc1 up";
    if (std::system((std::string("( ") + script + " ) >/dev/null 2>&1").c_str()) != 0)
        return "SKIP:cannot create test interfaces with ip";
    ::setenv(CCommandSources::kVariable, "10.200.0.3", 1);

    auto io = std::make_shared<boost::asio::io_context>();
    nettest::CRecordingTrace trace;
    nettest::CRecordingFsm fsm(&trace, 8);
    // The I/O context runs on this thread: a forked child of a threaded
    // process (sanitizer runtimes count) must not start threads of its own.
    const auto runReady = [&io] {
        if (io->stopped())
            io->restart();
        io->poll();
    };
    std::string report;
    {
        CUdpReceiver receiver(io);
        receiver.Start(0);
        receiver.SetDataHandler(CLoggerIo::MakeCommandDataHandler(fsm, CCommandSources::FromEnvironment()));
        const int port = receiver.LocalPort();
        const char* sources[] = {"127.0.0.1", "127.0.0.2", "10.200.0.2", "10.200.0.3"};
        for (const char* source : sources) {
            const std::size_t posted = fsm.Count();
            const std::size_t refused = trace.LinesWith("Command datagram refused").size();
            if (!SendFrom(source, std::string(source).rfind("127.", 0) == 0 ? "127.0.0.1" : "10.200.0.1", port,
                          "$THVSX,179,\n\r"))
                return std::string("SKIP:cannot send from ") + source;
            const bool done = dadutest::WaitFor([&] {
                runReady();
                return fsm.Count() > posted || trace.LinesWith("Command datagram refused").size() > refused;
            });
            report += std::string(source) + "=" + (!done ? "lost" : fsm.Count() > posted ? "posted" : "refused");
            const auto lines = trace.LinesWith(std::string("source ") + source + " is not allowed");
            report += lines.size() == 1 ? "+line;" : ";";
        }
        receiver.Stop();
    }
    return report;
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
