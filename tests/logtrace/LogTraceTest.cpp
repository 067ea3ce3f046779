/*
 * Tests LogTrace, which formats a printf-style entry, adds one newline, sends it as a debug event
 * of the "LogTrace" log4cplus logger and, with console echo on, also writes it to stderr.
 * CStderrCapture points descriptor 2 at a file so the echo can be compared byte for byte. Each
 * fixture test starts and ends with a reset log4cplus configuration, and RouteTraceToFile attaches
 * a file appender for the events. The tests cover echo with the logger disabled, the length cut at
 * kMaxEntry, the order of output from two threads, and the shipped default configuration.
 */
#include "LogTrace.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <log4cplus/configurator.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace {

/// Sends file descriptor 2 to a file until Stop() or destruction.
class CStderrCapture {
public:
    explicit CStderrCapture(const std::string& path) : m_path(path)
    {
        // Flushing first sends bytes already buffered by stdio to the real stderr, not into the
        // capture file.
        std::fflush(stderr);
        // The saved duplicate is what Stop uses to put the original stderr back.
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Descriptor 2 is redirected only when both calls succeeded; otherwise stderr stays as it
        // was and Stop returns just what the file holds.
        if (m_saved >= 0 && fd >= 0)
            ::dup2(fd, 2);
        // After dup2, descriptor 2 refers to the file on its own, so the extra descriptor can be
        // closed.
        if (fd >= 0)
            ::close(fd);
    }
    ~CStderrCapture() { Stop(); }
    CStderrCapture(const CStderrCapture&) = delete;
    CStderrCapture& operator=(const CStderrCapture&) = delete;

    /// Restores stderr and returns what was written to it.
    std::string Stop()
    {
        // Resetting m_saved to -1 makes a second Stop, such as the one the destructor makes, only
        // read the file again.
        if (m_saved >= 0) {
            // A flush before restoring moves any stdio-buffered echo into the file before
            // descriptor 2 is switched back.
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
        }
        return dadutest::ReadFile(m_path);
    }

private:
    std::string m_path;
    int m_saved = -1;
};

class LogTraceTest : public ::testing::Test {
protected:
    // A function-local static is built once for the suite and lives until program exit, keeping
    // log4cplus initialized across all tests.
    static void SetUpTestSuite() { static log4cplus::Initializer initializer; }

    // Resetting before and after each test keeps appenders and levels set by one test from
    // reaching the next.
    void SetUp() override { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); }
    void TearDown() override { log4cplus::Logger::getDefaultHierarchy().resetConfiguration(); }

    /// Routes the "LogTrace" logger's debug events, with `pattern`, to a file.
    std::string RouteTraceToFile(const std::string& pattern = "%m%n")
    {
        const std::string path = m_dir.Join("trace.log");
        // The file is truncated, so each test reads only its own events.
        log4cplus::SharedAppenderPtr appender(new log4cplus::FileAppender(path, std::ios_base::trunc));
        appender->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(pattern)));
        log4cplus::Logger logger = log4cplus::Logger::getInstance("LogTrace");
        logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        // Without additivity, events go only to this appender and not also to the root logger's
        // appenders.
        logger.setAdditivity(false);
        logger.addAppender(appender);
        return path;
    }

    /// Keeps the "LogTrace" logger below debug level: no event is made.
    void DisableTraceLogger()
    {
        // INFO is above DEBUG, so the debug events LogTrace sends are dropped before any appender
        // sees them.
        log4cplus::Logger::getInstance("LogTrace").setLogLevel(log4cplus::INFO_LOG_LEVEL);
    }

    dadutest::CTempDir m_dir{"dadu-logtrace"};
};

TEST_F(LogTraceTest, EchoWritesTheEntryAndOneNewlineEvenWithTheLoggerDisabled)
{
    DisableTraceLogger();
    LogTrace trace("C:/temp/DADUdazav.dat", 1000000);
    trace.SetConsoleEcho(1);

    const struct {
        const char* format;
        const char* argument;
        const char* console;
    } cases[] = {
        {"*F: %s", "THBControl  St: 1", "*F: THBControl  St: 1\n"},
        {"\n\t%s\n", "DADUdazav terminates.", "\n\tDADUdazav terminates.\n\n"},
        {"%s", "", "\n"},
        {"tab\there %s%%", "100", "tab\there 100%\n"},
    };
    for (const auto& c : cases) {
        // A new capture for each case truncates the file, so each comparison sees only that case's
        // output.
        CStderrCapture capture(m_dir.Join("stderr.txt"));
        EXPECT_EQ(0, trace.Append(c.format, c.argument));
        EXPECT_EQ(c.console, capture.Stop()) << c.format;
    }
}

TEST_F(LogTraceTest, EchoIsOffAfterConstruction)
{
    const std::string file = RouteTraceToFile();
    CStderrCapture capture(m_dir.Join("stderr.txt"));
    // Capture starts before construction, so anything the constructor or the Reserved calls wrote
    // to stderr would show up in the empty result below.
    LogTrace trace("C:/temp/DADUdazav.dat", 1000000);
    trace.Reserved1();
    trace.Reserved2();
    trace.Reserved3();
    trace.Append("DATABASE INFO: ver. %i, proc. %s\n", 12, "main");
    trace.SetConsoleEcho(1);
    // Echo is switched on and then off again; only the last setting counts, so nothing reaches
    // stderr.
    trace.SetConsoleEcho(0);
    trace.Append("argv = [%s]\n", "dadu -debug 31 ");
    EXPECT_EQ("", capture.Stop());
    // The doubled "\n" comes from the newline LogTrace adds after a format that already ends in
    // one.
    EXPECT_EQ("DATABASE INFO: ver. 12, proc. main\n\nargv = [dadu -debug 31 ]\n\n", dadutest::ReadFile(file));
}

TEST_F(LogTraceTest, EventIsADebugEventOfLogTraceFromAppend)
{
    // %p is the level, %c the logger name and %b the source file name, so this checks that the
    // event is made inside LogTrace.cpp as a DEBUG event of "LogTrace".
    const std::string file = RouteTraceToFile("%p|%c|%b|%m%n");
    LogTrace trace("ignored", 0);
    // "%-12.12s" pads the 10-character "THBControl" to 12 with two spaces, as the expected text
    // shows.
    trace.Append("*F: %-12.12s%s", "THBControl", "Job: JobLog");
    EXPECT_EQ("DEBUG|LogTrace|LogTrace.cpp|*F: THBControl  Job: JobLog\n", dadutest::ReadFile(file));
}

TEST_F(LogTraceTest, DisabledLoggerGetsNoEvent)
{
    const std::string file = RouteTraceToFile();
    DisableTraceLogger();
    LogTrace trace("ignored", 0);
    trace.Append("%s", "dropped");
    EXPECT_EQ("", dadutest::ReadFile(file));
}

TEST_F(LogTraceTest, LongEntriesAreCut)
{
    const std::string file = RouteTraceToFile();
    LogTrace trace("ignored", 0);
    trace.SetConsoleEcho(1);
    // An entry of exactly kMaxEntry characters is kept whole. The 40000-character entries are cut
    // to kMaxEntry, and in the "%s%d" case the 123 falls past the cut and is lost. A newline
    // follows each cut entry, and the console and file get identical text.
    const std::string exact(LogTrace::kMaxEntry, 'e');
    const std::string longer(40000, 'x');
    CStderrCapture capture(m_dir.Join("stderr.txt"));
    trace.Append("%s", exact.c_str());
    trace.Append("%s", longer.c_str());
    trace.Append("%s%d", longer.c_str(), 123);
    const std::string cut(LogTrace::kMaxEntry, 'x');
    const std::string expected = exact + "\n" + cut + "\n" + cut + "\n";
    EXPECT_EQ(expected, capture.Stop());
    EXPECT_EQ(expected, dadutest::ReadFile(file));
}

/// Two threads append kEntries entries each at the same time, one of 200
/// 'a', one of 300 'b'.
constexpr int kEntries = 2000;
// The two lengths differ, so any mixed or cut line matches neither entry.
const std::string kEntryA(200, 'a');
const std::string kEntryB(300, 'b');

void AppendFromTwoThreads(LogTrace& trace)
{
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until both have arrived, so their Append loops
    // overlap in time.
    auto writer = [&](const std::string& text) {
        ++ready;
        while (ready.load() < 2) {
        }
        for (int i = 0; i < kEntries; ++i)
            trace.Append("%.100s%s", text.c_str(), text.c_str() + 100);
    };
    // std::cref passes the global strings by reference, so std::thread does not copy them.
    std::thread first(writer, std::cref(kEntryA));
    std::thread second(writer, std::cref(kEntryB));
    first.join();
    second.join();
}

/// One letter per complete entry line, in output order; a broken line fails.
std::string EntrySequence(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::string sequence;
    // Lines are split at '\n', so output from two entries mixed into one line fails as a broken
    // entry.
    while (std::getline(lines, line)) {
        if (line == kEntryA || line == kEntryB)
            sequence += line[0];
        else
            ADD_FAILURE() << "broken entry of " << line.size() << " characters";
    }
    // Each letter must appear exactly kEntries times, so a lost or duplicated entry also fails.
    EXPECT_EQ(kEntries, std::count(sequence.begin(), sequence.end(), 'a'));
    EXPECT_EQ(kEntries, std::count(sequence.begin(), sequence.end(), 'b'));
    return sequence;
}

TEST_F(LogTraceTest, ConsoleLinesOfTwoThreadsNeverInterleave)
{
    DisableTraceLogger();
    LogTrace trace("ignored", 0);
    trace.SetConsoleEcho(1);
    CStderrCapture capture(m_dir.Join("stderr.txt"));
    AppendFromTwoThreads(trace);
    EntrySequence(capture.Stop());
}

TEST_F(LogTraceTest, BothOutputsGetTheEntriesInTheSameOrder)
{
    const std::string file = RouteTraceToFile();
    LogTrace trace("ignored", 0);
    trace.SetConsoleEcho(1);
    CStderrCapture capture(m_dir.Join("stderr.txt"));
    AppendFromTwoThreads(trace);
    const std::string console = EntrySequence(capture.Stop());
    // Equal letter sequences mean that no entry from the other thread came between one entry's
    // file event and its console line.
    EXPECT_TRUE(console == EntrySequence(dadutest::ReadFile(file)))
        << "an entry's event and its console line were separated by another entry";
}

/// Switches the working directory for the test and back.
class CWorkingDirectory {
public:
    // If getcwd fails, m_old stays empty and the destructor does not try to change back.
    explicit CWorkingDirectory(const std::string& path)
    {
        char buffer[PATH_MAX] = {};
        if (::getcwd(buffer, sizeof buffer) != nullptr)
            m_old = buffer;
        // Changed tells the test whether the switch happened, and the destructor returns only in
        // that case.
        m_changed = ::chdir(path.c_str()) == 0;
    }
    ~CWorkingDirectory()
    {
        if (m_changed && !m_old.empty() && ::chdir(m_old.c_str()) != 0)
            std::perror("chdir back");
    }
    CWorkingDirectory(const CWorkingDirectory&) = delete;
    CWorkingDirectory& operator=(const CWorkingDirectory&) = delete;
    bool Changed() const { return m_changed; }

private:
    std::string m_old;
    bool m_changed = false;
};

TEST_F(LogTraceTest, DefaultConfigurationSendsTheTraceToARollingFile)
{
    // The shipped configuration is read from the source tree; an empty read means it is missing,
    // and the test stops there.
    const std::string config = std::string(DADU_SOURCE_DIR) + "/config/log4cplus_configureGeneric.ini";
    ASSERT_FALSE(dadutest::ReadFile(config).empty());
    // Working in the temporary directory makes the configuration's relative file name resolve
    // there, so the test finds and removes the file.
    CWorkingDirectory cwd(m_dir.Path());
    ASSERT_TRUE(cwd.Changed());

    log4cplus::PropertyConfigurator::doConfigure(config, log4cplus::Logger::getDefaultHierarchy(), 0);
    // The configuration sets the root logger to WARN and turns off additivity for "LogTrace",
    // which the next two checks confirm.
    EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, log4cplus::Logger::getRoot().getLogLevel());
    EXPECT_FALSE(log4cplus::Logger::getInstance("LogTrace").getAdditivity());

    LogTrace trace("C:/temp/DADUdazav.dat", 1000000);
    trace.Append("\n\t%s: %d", "Data", 52031);
    // A warning on another logger must not reach the trace file, which checks that the trace
    // file's appender serves only "LogTrace".
    LOG4CPLUS_WARN(log4cplus::Logger::getInstance("Other"), "not for the trace file");

    // The trace file is read under the name the configuration gives it, inside the current
    // directory.
    const std::string written = dadutest::ReadFile(m_dir.Join("DADUdazav_trace.log"));
    EXPECT_NE(std::string::npos, written.find("\n\tData: 52031\n")) << written;
    EXPECT_EQ(std::string::npos, written.find("not for the trace file"));
    // Resetting here, while the temporary directory is still current, closes the rolling file's
    // appender before CWorkingDirectory changes back.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}

}  // namespace
