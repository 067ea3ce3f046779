/*
 * Starts the thb-controller binary with posix_spawn and checks the exit statuses and the UDP bytes
 * it produces over loopback. CControllerProcess owns the child. Exited polls without blocking and
 * keeps the status once the child is reaped. The destructor kills and reaps a child that is still
 * running, so a failed assertion does not leave a process behind. Tests wait on Exited through
 * WaitFor before reading Status.
 */
#include "CUdpEndpoint.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

// Passed to posix_spawn so the controller inherits the test's environment.
extern char** environ;

namespace {

/// A running thb-controller; killed when the test leaves it running.
class CControllerProcess {
public:
    explicit CControllerProcess(std::vector<std::string> args)
    {
        // The binary's path becomes argv[0].
        args.insert(args.begin(), THB_CONTROLLER_PATH);
        std::vector<char*> argv;
        // The pointers refer into args, a by-value copy that outlives the spawn call.
        for (auto& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        // posix_spawn returns an error number rather than setting errno; m_pid = -1 makes Started
        // false and the destructor a no-op.
        if (posix_spawn(&m_pid, THB_CONTROLLER_PATH, nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~CControllerProcess()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            // Reaps the killed child so that no zombie is left.
            waitpid(m_pid, nullptr, 0);
        }
    }
    CControllerProcess(const CControllerProcess&) = delete;
    CControllerProcess& operator=(const CControllerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    /// True once the process has ended; its exit status is then in Status().
    bool Exited()
    {
        if (!m_exited) {
            int status = 0;
            // WNOHANG returns 0 while the child runs; once it is reaped, waitpid cannot report it
            // again, which is why m_exited caches the result.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                // A child ended by a signal reports -1.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return m_exited;
    }
    int Status() const { return m_status; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

/// A loopback port that was free a moment ago.
int FreePort()
{
    CUdpEndpoint probe;
    std::string error;
    // Port 0 lets the system pick; the probe closes on return, so another process could take the
    // port before the controller binds it.
    return probe.Bind("127.0.0.1", 0, error) ? probe.LocalPort() : 0;
}

TEST(ControllerProcess, WaitStatusExitsZeroWhenTheStatusArrives)
{
    const int port = FreePort();
    ASSERT_NE(port, 0);
    CControllerProcess controller({"listen", "--listen-port", std::to_string(port),
                                   "--wait-status", "ON", "--timeout", "60"});
    ASSERT_TRUE(controller.Started());
    CUdpEndpoint sender;
    std::string error;
    // The listener binds at some point after the start: keep reporting.
    int sent = 0;
    ASSERT_TRUE(dadutest::WaitFor([&] {
        // Sends one status per 10 ms poll, alternating OFF and ON, so ON keeps arriving until the
        // controller exits 0.
        sender.SendTo(sent++ % 2 ? "$THVSX,182,OFF\n\r" : "$THVSX,182,ON\n\r", "127.0.0.1", port,
                      error);
        return controller.Exited();
    }));
    EXPECT_EQ(controller.Status(), 0);
}

TEST(ControllerProcess, WaitStatusTimesOutWithStatusThree)
{
    const int port = FreePort();
    ASSERT_NE(port, 0);
    // Nothing is sent, so the 0.3 s timeout must end the process with status 3.
    CControllerProcess controller({"listen", "--listen-port", std::to_string(port),
                                   "--wait-status", "OFF", "--timeout", "0.3"});
    ASSERT_TRUE(controller.Started());
    ASSERT_TRUE(dadutest::WaitFor([&] { return controller.Exited(); }));
    EXPECT_EQ(controller.Status(), 3);
}

struct SSend {
    const char* name;
    std::vector<std::string> args;
    std::string bytes;
};

class ControllerSends : public ::testing::TestWithParam<SSend> {};

TEST_P(ControllerSends, CommandArrivesByteForByte)
{
    CUdpEndpoint receiver;
    std::string error;
    ASSERT_TRUE(receiver.Bind("127.0.0.1", 0, error)) << error;
    std::vector<std::string> args = GetParam().args;
    // The command goes to the receiver's port, which the system picked.
    args.push_back("--cmd-port");
    args.push_back(std::to_string(receiver.LocalPort()));
    CControllerProcess controller(args);
    ASSERT_TRUE(controller.Started());
    std::string received;
    // Waits up to 30000 ms for the first datagram.
    ASSERT_TRUE(receiver.Receive(received, 30000, error)) << error;
    EXPECT_EQ(received, GetParam().bytes);
    ASSERT_TRUE(dadutest::WaitFor([&] { return controller.Exited(); }));
    EXPECT_EQ(controller.Status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ControllerSends,
    ::testing::Values(
        SSend{"stop", {"stop"}, "$THVSX,179,\n\r"},
        SSend{"terminate", {"terminate"}, "$THVSX,24,\n\r"},
        SSend{"reread", {"reread"}, "$THVSX,6,\n\r"},
        SSend{"start", {"start", "--dir", "C:\\d", "--interval", "5", "--port", "3030"},
              "$THVSX,178,C:\\d,THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb,5,3030\n\r"},
        SSend{"raw", {"raw", "$THVSX,15\\n\\r"}, "$THVSX,15\n\r"}),
    [](const ::testing::TestParamInfo<SSend>& info) { return std::string(info.param.name); });

TEST(ControllerProcess, BadCommandLinesExitWithStatusTwo)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"jump"}, {"start"}, {"raw", "\\q"}, {"stop", "--cmd-port", "99999"}}) {
        CControllerProcess controller(args);
        ASSERT_TRUE(controller.Started());
        ASSERT_TRUE(dadutest::WaitFor([&] { return controller.Exited(); }));
        // The message names the first argument, or "(none)" for an empty command line.
        EXPECT_EQ(controller.Status(), 2) << (args.empty() ? "(none)" : args[0]);
    }
}

}  // namespace
