// The real executable: help and usage texts, the option summary, the argv
// trace line, and the end of a running logger on SIGTERM and Ctrl-C.
// The logger binds its fixed ports, so this suite runs alone.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kBinary = DADU_BINARY_DIR "/app/dadudazav";
const std::string kDashes(60, '-');
/// Command port of the default process name.
constexpr int kCommandPort = 5093;

const std::string kNameLine = "\n\t[-name \"DADUdazav process name\" Name of the DADUdazav process]";
const std::string kBitsLine = "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]";
const std::string kLogfileLine = "\n\t[-logfile \"file name\"     Use to log to file]";
const std::string kNoconsoleLine = "\n\t[-noconsole               Use to turn off logging to console]";

std::string Summary(const std::string& name, const std::string& debug, const std::string& logFile,
                    const std::string& noConsole)
{
    return "\n" + kDashes + "\n" + "- Command Line Options (default values if not set)\n" + kDashes + "\n" +
           "- Process Name              : " + name + "\n" + "- Debug                     : " + debug + "\n" +
           "- Log file                  : " + logFile + "\n" + "- noconsole                 : " + noConsole +
           "\n" + kDashes + "\n";
}

/// True when process `pid` holds a UDP socket bound to `port`: the logger
/// binds its command port in its start-up job, after it has become the
/// process's current logger, so from then on a signal reaches it.
bool OwnsUdpPort(pid_t pid, int port)
{
    char hexPort[8];
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    std::set<std::string> inodes;
    for (const char* table : {"udp", "udp6"}) {
        std::istringstream lines(dadutest::ReadFile("/proc/" + std::to_string(pid) + "/net/" + table));
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, hexPort) == 0)
                inodes.insert("socket:[" + inode + "]");
        }
    }
    if (inodes.empty())
        return false;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && inodes.count(target))
            return true;
    }
    return false;
}

/// One run of the executable in the prepared system: environment from its
/// env.sh, working directory its work folder, stdin from /dev/null, stdout
/// and stderr to files.
class CLoggerProcess {
public:
    CLoggerProcess(const std::string& systemDir, const std::vector<std::string>& args,
                   const char* thbLogName)
        : m_output("dadu-app-run")
    {
        std::vector<std::string> argv = {"/bin/bash", "-c",
                                         "source \"$0\" && cd \"$1\" && shift && exec \"$@\"",
                                         systemDir + "/env.sh", systemDir + "/work", kBinary};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "THB_LOGNAME=", 12) != 0 && std::strncmp(*e, "QT_LOGGING_RULES=", 17) != 0)
                env.emplace_back(*e);
        if (thbLogName)
            env.push_back(std::string("THB_LOGNAME=") + thbLogName);
        // The token store's Qt debug lines during static initialisation are
        // not the entry point's console text.
        env.emplace_back("QT_LOGGING_RULES=*.debug=false");

        std::vector<char*> argvp;
        for (std::string& a : argv)
            argvp.push_back(a.data());
        argvp.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const std::string out = StdoutPath();
        const std::string err = StderrPath();
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execve(argvp[0], argvp.data(), envp.data());
            _exit(127);
        }
    }

    ~CLoggerProcess()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    CLoggerProcess(const CLoggerProcess&) = delete;
    CLoggerProcess& operator=(const CLoggerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    std::string Stdout() const { return dadutest::ReadFile(StdoutPath()); }
    std::string Stderr() const { return dadutest::ReadFile(StderrPath()); }
    void Signal(int number) { kill(m_pid, number); }
    pid_t Pid() const { return m_pid; }

    /// Exit status once the process has ended, or nothing after the deadline.
    std::optional<int> WaitExit(std::chrono::seconds deadline = std::chrono::seconds(30))
    {
        dadutest::WaitFor(
            [this] {
                if (m_status)
                    return true;
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
                return m_status.has_value();
            },
            deadline);
        return m_status;
    }

private:
    std::string StdoutPath() const { return m_output.Join("stdout"); }
    std::string StderrPath() const { return m_output.Join("stderr"); }

    dadutest::CTempDir m_output;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class EntryPointProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_system = new dadutest::CTempDir("dadu-app-system");
        const std::string command =
            std::string(DADU_SOURCE_DIR) + "/scripts/setup-system.sh '" + s_system->Path() + "' >/dev/null";
        s_ready = std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_system;
        s_system = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(s_ready) << "setup-system.sh failed"; }

    static std::string SystemDir() { return s_system->Path(); }

    /// Runs the logger until it has bound its command port, then ends it
    /// with `signalNumber`.
    struct RunResult {
        std::string out;
        std::string err;
        std::optional<int> status;
        bool running = false;
    };
    static RunResult RunAndStop(const std::vector<std::string>& args, const char* thbLogName,
                                int signalNumber = SIGTERM)
    {
        RunResult result;
        CLoggerProcess process(SystemDir(), args, thbLogName);
        EXPECT_TRUE(process.Started());
        result.running = dadutest::WaitFor([&] { return OwnsUdpPort(process.Pid(), kCommandPort); });
        process.Signal(signalNumber);
        result.status = process.WaitExit();
        result.out = process.Stdout();
        result.err = process.Stderr();
        return result;
    }

    static dadutest::CTempDir* s_system;
    static bool s_ready;
};

dadutest::CTempDir* EntryPointProcessTest::s_system = nullptr;
bool EntryPointProcessTest::s_ready = false;

TEST_F(EntryPointProcessTest, HelpPrintsTheDebugUsageAndExitsWithoutLogger)
{
    CLoggerProcess process(SystemDir(), {"-help"}, nullptr);
    ASSERT_TRUE(process.Started());
    const std::optional<int> status = process.WaitExit();
    ASSERT_TRUE(status.has_value()) << "the process did not end";
    EXPECT_EQ(*status, 0);
    const std::string expected = "\n" + std::string("\nUsage for debug:") + kNameLine +
                                 "\n\t[-debug arg               Arg sum of selected elem:" + kBitsLine +
                                 kLogfileLine + kNoconsoleLine + "\n\n" +
                                 "Please press a key to close down program." + "\n";
    EXPECT_EQ(process.Stderr(), expected);
    EXPECT_EQ(process.Stdout(), "");
}

TEST_F(EntryPointProcessTest, FailedOptionPrintsItsMessageAndTheShortUsage)
{
    CLoggerProcess process(SystemDir(), {"-debug"}, nullptr);
    ASSERT_TRUE(process.Started());
    const std::optional<int> status = process.WaitExit();
    ASSERT_TRUE(status.has_value()) << "the process did not end";
    EXPECT_EQ(*status, 0);
    const std::string expected = "\n" + std::string("         Error in argument: -debug option failed.  \n") +
                                 "\nUsage:" + kNameLine +
                                 "\n\t[-debug arg               Arg is sum of selected choices:" + kBitsLine +
                                 kLogfileLine + kNoconsoleLine + "\n";
    EXPECT_EQ(process.Stderr(), expected);
    EXPECT_EQ(process.Stdout(), "");
}

struct SummaryCase {
    const char* label;
    std::vector<std::string> args;
    const char* thbLogName;  ///< nullptr: unset
    const char* name;
    const char* debug;
    const char* logFile;
    const char* noConsole;
};

void PrintTo(const SummaryCase& c, std::ostream* os)
{
    *os << c.label;
}

class EntryPointSummaryTest : public EntryPointProcessTest,
                              public ::testing::WithParamInterface<SummaryCase> {
};

const SummaryCase kSummaryCases[] = {
    {"no_arguments", {}, nullptr, "DADUDAZAV", "0x0", "C:/temp/DADUdazav.dat", "0"},
    {"trace_file_from_environment", {}, "trace-from-env.dat", "DADUDAZAV", "0x0", "trace-from-env.dat", "0"},
    {"debug_31", {"-debug", "31"}, "trace.dat", "DADUDAZAV", "0x1f", "trace.dat", "0"},
    {"debug_300_keeps_8_bits", {"-debug", "300"}, "trace.dat", "DADUDAZAV", "0x2c", "trace.dat", "0"},
    {"name_last_keeps_default", {"-name"}, nullptr, "DADUDAZAV", "0x0", "C:/temp/DADUdazav.dat", "0"},
    {"logfile_and_noconsole",
     {"-noconsole", "-logfile", "given.dat", "-debug", "4"},
     "trace-from-env.dat",
     "DADUDAZAV",
     "0x4",
     "given.dat",
     "1"},
};

TEST_P(EntryPointSummaryTest, PrintsTheOptionSummaryAndEndsOnSigterm)
{
    const SummaryCase& c = GetParam();
    const RunResult run = RunAndStop(c.args, c.thbLogName);
    EXPECT_TRUE(run.running) << "the logger did not bind its command port\n" << run.err;
    ASSERT_TRUE(run.status.has_value()) << "the process did not end after SIGTERM\n" << run.err;
    EXPECT_EQ(*run.status, 0);
    // The empty line printed after -name is read comes first.
    const std::string expected = "\n" + Summary(c.name, c.debug, c.logFile, c.noConsole);
    EXPECT_EQ(run.err.substr(0, expected.size()), expected);
    EXPECT_EQ(run.out, "\nCleaning up after termination by OP system.\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryPointSummaryTest, ::testing::ValuesIn(kSummaryCases),
                         [](const ::testing::TestParamInfo<SummaryCase>& info) {
                             return std::string(info.param.label);
                         });

TEST_F(EntryPointProcessTest, ArgvTraceLineHoldsTheJoinedCommandLineWithFinalBlank)
{
    const RunResult run = RunAndStop({"-debug", "31"}, "trace.dat");
    EXPECT_TRUE(run.running);
    EXPECT_NE(run.err.find("argv = [" + kBinary + " -debug 31 ]"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("DADUdazav terminates."), std::string::npos);
}

TEST_F(EntryPointProcessTest, CtrlCWhileRunningEndsTheLoggerWithStatusZero)
{
    const RunResult run = RunAndStop({}, nullptr, SIGINT);
    EXPECT_TRUE(run.running);
    ASSERT_TRUE(run.status.has_value()) << "the process did not end after SIGINT";
    EXPECT_EQ(*run.status, 0);
    EXPECT_EQ(run.out, "\nCleaning up after ctrl-C\n");
}

}  // namespace
