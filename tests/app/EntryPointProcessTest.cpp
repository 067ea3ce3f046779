// The real executable: help and usage texts, the option summary, the argv
// trace line, the end of a running logger on SIGTERM and Ctrl-C, and of one
// whose receiver cannot bind.
// The logger binds its fixed ports, so this suite runs alone.

#include "CLoggerProcess.h"
#include "CUdpListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kBinary = DADU_BINARY_DIR "/app/dadudazav";
const std::string kDashes(60, '-');

// The lines that the long usage (-help) and the short usage share. Each one starts with a newline
// and a tab, so joining them gives the block as it appears on stderr. The -debug line is worded
// differently in the two texts, so each test spells out its own.
const std::string kNameLine = "\n\t[-name \"DADUdazav process name\" Name of the DADUdazav process]";
const std::string kBitsLine = "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]";
const std::string kLogfileLine = "\n\t[-logfile \"file name\"     Use to log to file]";
const std::string kNoconsoleLine = "\n\t[-noconsole               Use to turn off logging to console]";

// Builds the option block the logger writes to stderr. It starts with a newline, puts a header
// between two 60-dash rules, and then gives four fields whose labels are padded to one column,
// closing with a third rule. The arguments are the texts the process prints; for example, debug is
// "0x1f" for -debug 31.
std::string Summary(const std::string& name, const std::string& debug, const std::string& logFile,
                    const std::string& noConsole)
{
    return "\n" + kDashes + "\n" + "- Command Line Options (default values if not set)\n" + kDashes + "\n" +
           "- Process Name              : " + name + "\n" + "- Debug                     : " + debug + "\n" +
           "- Log file                  : " + logFile + "\n" + "- noconsole                 : " + noConsole +
           "\n" + kDashes + "\n";
}

using dadue2e::CLoggerProcess;

class EntryPointProcessTest : public ::testing::Test {
protected:
    /// A logger in a fresh system, run without THB_LOGNAME unless
    /// `thbLogName` is given, and without the token store's Qt debug lines
    /// during static initialisation, which are not the entry point's text.
    void Prepare(CLoggerProcess& process, const char* thbLogName)
    {
        // ASSERT inside a void helper only leaves Prepare, so the caller goes on; the setup log is
        // attached to the failure so its cause is visible.
        ASSERT_TRUE(process.SystemReady())
            << "setup-system.sh failed:\n" << dadutest::ReadFile(process.SystemDir() + "/setup.log");
        if (thbLogName)
            process.SetEnvironment("THB_LOGNAME", thbLogName);
        // Set on every run, including runs that also set THB_LOGNAME, so that stderr holds only
        // the entry point's own text.
        process.SetEnvironment("QT_LOGGING_RULES", "*.debug=false");
    }

    /// Runs the logger until it has bound its command port, then ends it
    /// with `signalNumber`.
    struct RunResult {
        std::string out;
        std::string err;
        // Empty when WaitExit saw no end, which the tests check with has_value before reading it.
        std::optional<int> status;
        // Whether the command port was held before the signal was sent.
        bool running = false;
    };
    // Sends the signal even when waiting for the port gave up. A logger that never bound is still
    // ended and its output read, and `running` records the outcome for the test to judge.
    RunResult RunAndStop(const std::vector<std::string>& args, const char* thbLogName, int signalNumber = SIGTERM)
    {
        RunResult result;
        CLoggerProcess process;
        Prepare(process, thbLogName);
        EXPECT_TRUE(process.Start(args));
        // The wait's result is recorded, not asserted, so the process is always signalled and
        // reaped below.
        result.running = dadutest::WaitFor([&] { return process.HoldsUdpPort(dadue2e::kCommandPort); });
        process.Signal(signalNumber);
        // The test reads stdout and stderr only after the exit, so they hold the complete shutdown
        // text.
        result.status = process.WaitExit();
        result.out = process.Stdout();
        result.err = process.Stderr();
        return result;
    }

    /// Runs the logger with `args` until it ends by itself.
    RunResult RunToEnd(const std::vector<std::string>& args)
    {
        RunResult result;
        CLoggerProcess process;
        // Passing nullptr leaves THB_LOGNAME unset, so the default log file applies.
        Prepare(process, nullptr);
        EXPECT_TRUE(process.Start(args));
        // No signal is sent, so this only returns a status for processes that end on their own,
        // such as after -help, after a failed option, or when binding fails.
        result.status = process.WaitExit();
        result.out = process.Stdout();
        result.err = process.Stderr();
        return result;
    }
};

// -help writes the long usage and a closing prompt to stderr only, writes nothing to stdout and
// exits with status 0.
TEST_F(EntryPointProcessTest, HelpPrintsTheDebugUsageAndExitsWithoutLogger)
{
    const RunResult run = RunToEnd({"-help"});
    ASSERT_TRUE(run.status.has_value()) << "the process did not end";
    EXPECT_EQ(*run.status, 0);
    const std::string expected = "\n" + std::string("\nUsage for debug:") + kNameLine +
                                 "\n\t[-debug arg               Arg sum of selected elem:" + kBitsLine +
                                 kLogfileLine + kNoconsoleLine + "\n\n" +
                                 "Please press a key to close down program." + "\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
}

// A -debug with no value after it fails the option. It prints the error and the short usage, whose
// -debug line reads "Arg is sum of selected choices", and the exit status is still 0.
TEST_F(EntryPointProcessTest, FailedOptionPrintsItsMessageAndTheShortUsage)
{
    const RunResult run = RunToEnd({"-debug"});
    ASSERT_TRUE(run.status.has_value()) << "the process did not end";
    EXPECT_EQ(*run.status, 0);
    const std::string expected = "\n" + std::string("         Error in argument: -debug option failed.  \n") +
                                 "\nUsage:" + kNameLine +
                                 "\n\t[-debug arg               Arg is sum of selected choices:" + kBitsLine +
                                 kLogfileLine + kNoconsoleLine + "\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(run.out, "");
}

// One run of the option summary: the arguments, THB_LOGNAME, and the four field texts the summary
// is expected to show.
struct SummaryCase {
    const char* label;
    std::vector<std::string> args;
    const char* thbLogName;  ///< nullptr: unset
    const char* name;
    const char* debug;
    const char* logFile;
    const char* noConsole;
};

// Lets gtest print only the label for a failing case instead of a byte dump of the struct.
void PrintTo(const SummaryCase& c, std::ostream* os)
{
    *os << c.label;
}

class EntryPointSummaryTest : public EntryPointProcessTest,
                              public ::testing::WithParamInterface<SummaryCase> {
};

// 300 is 0x12c, and only its low 8 bits, 0x2c, are printed. THB_LOGNAME replaces the default log
// file and -logfile replaces THB_LOGNAME. A -name with no word after it leaves the default name,
// and -noconsole turns the last field to 1.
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
    // Only the start of stderr is compared, because the trace lines come after the summary.
    EXPECT_EQ(run.err.substr(0, expected.size()), expected);
    // After SIGTERM, stdout holds just this cleanup line.
    EXPECT_EQ(run.out, "\nCleaning up after termination by OP system.\n");
}

// Each label becomes the test's name, so labels are kept to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EntryPointSummaryTest, ::testing::ValuesIn(kSummaryCases),
                         [](const ::testing::TestParamInfo<SummaryCase>& info) {
                             return std::string(info.param.label);
                         });

// Each argument is joined followed by a blank, so the trace of "-debug 31" ends in "31 ]" with a
// blank before the bracket.
TEST_F(EntryPointProcessTest, ArgvTraceLineHoldsTheJoinedCommandLineWithFinalBlank)
{
    const RunResult run = RunAndStop({"-debug", "31"}, "trace.dat");
    EXPECT_TRUE(run.running);
    EXPECT_NE(run.err.find("argv = [" + kBinary + " -debug 31 ]"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("DADUdazav terminates."), std::string::npos);
}

// SIGINT ends the process with status 0 like SIGTERM does, but stdout gets the ctrl-C line
// instead.
TEST_F(EntryPointProcessTest, CtrlCWhileRunningEndsTheLoggerWithStatusZero)
{
    const RunResult run = RunAndStop({}, nullptr, SIGINT);
    EXPECT_TRUE(run.running);
    ASSERT_TRUE(run.status.has_value()) << "the process did not end after SIGINT";
    EXPECT_EQ(*run.status, 0);
    EXPECT_EQ(run.out, "\nCleaning up after ctrl-C\n");
}

TEST_F(EntryPointProcessTest, ShutdownWritesTheSummaryBeforeTheNetworkStopsAndTheLastLine)
{
    const RunResult run = RunAndStop({"-debug", "31"}, "trace.dat");
    EXPECT_TRUE(run.running);
    ASSERT_TRUE(run.status.has_value()) << "the process did not end after SIGTERM\n" << run.err;
    EXPECT_EQ(*run.status, 0);
    // find gives the first occurrence, so each position below is where that line first appears.
    const std::string::size_type terminateJob = run.err.find("Job: JobTerminate");
    const std::string::size_type summary =
        run.err.find("Datagrams: received 0, logged 0, refused by the file 0, dropped by the kernel 0\n");
    const std::string::size_type ioThreadEnd = run.err.find("Warn: Thread for IO context for server connections terminated");
    const std::string::size_type lastLine = run.err.find("Data: \n\tDADUdazav terminates.\n");
    // Each position is checked against npos before ordering them, since npos is larger than any
    // real position and would make the order checks meaningless.
    ASSERT_NE(terminateJob, std::string::npos) << run.err;
    ASSERT_NE(summary, std::string::npos) << run.err;
    ASSERT_NE(ioThreadEnd, std::string::npos) << run.err;
    ASSERT_NE(lastLine, std::string::npos) << run.err;
    // A chain of neighbouring comparisons puts all four lines in order: the terminate job, the
    // datagram summary, the end of the IO thread, and the last line.
    EXPECT_LT(terminateJob, summary);
    EXPECT_LT(summary, ioThreadEnd);
    EXPECT_LT(ioThreadEnd, lastLine);
}

TEST_F(EntryPointProcessTest, AReceiverThatCannotBindEndsTheProcessWithStatusOneAndItsLines)
{
    struct BindCase {
        const char* what;
        int port;
    };
    // Each receiver's port is held in turn, so the failure message is checked for both the data
    // port and the command port.
    const BindCase cases[] = {{"data", dadue2e::kDataPort}, {"command", dadue2e::kCommandPort}};
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Bound without address reuse: no other socket can bind the port.
        const dadutest::CUdpListener holder(c.port);
        // If the port cannot be taken, something else is using it and the case would prove
        // nothing, so the test stops.
        ASSERT_TRUE(holder.Bound()) << "port " << c.port << " is in use";
        // -debug 8 selects the Data bit (8=Data in the usage), and the expected "Data: " error
        // line depends on that bit.
        const RunResult run = RunToEnd({"-debug", "8"});
        ASSERT_TRUE(run.status.has_value()) << "the process did not end";
        // A logger that never started receiving ends with status 1, unlike the status 0 after a
        // signal.
        EXPECT_EQ(*run.status, 1);
        const std::string where = std::string(c.what) + " port " + std::to_string(c.port) + ": ";
        EXPECT_NE(run.err.find("Data: \n\tERROR: Not able to receive on " + where), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("\nDADUdazav: not able to receive on " + where), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("DADUdazav terminates."), std::string::npos) << "no teardown of a logger that never ran";
    }
}

}  // namespace
