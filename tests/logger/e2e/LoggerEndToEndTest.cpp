// The real logger process driven only from outside, as the controller and a
// sensor would drive it: datagrams to the data port, command sentences to the
// command port, status sentences collected at the reply address, log files
// and system messages read back from the system folder.

#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// Drives a started logger process only through its ports and files; each test starts it, sends
// datagrams or command sentences, then checks the trace, the status sentences and the files, and
// most end with ExpectCleanExit.
class LoggerEndToEndTest : public CLoggerProcessTest {
protected:
    /// Waits until `folder` holds exactly one file and returns its name.
    std::string WaitSingleFile(const std::string& folder)
    {
        std::string name;
        // The WaitFor result is ignored: if the folder never holds exactly one file, name stays
        // empty, so callers must check for an empty result. Two or more files keep it waiting just
        // like none.
        dadutest::WaitFor([&] {
            const std::vector<std::string> files = CLoggerProcess::ListFiles(folder);
            if (files.size() != 1)
                return false;
            name = files.front();
            return true;
        });
        return name;
    }

    /// Sends `count` datagrams that the logger must disregard, and waits
    /// until it has, so that nothing sent before can still arrive.
    void SendDisregarded(uint32_t firstSequence, int count)
    {
        // One at a time: datagrams read together go to one job as one batch.
        for (int i = 0; i < count; ++i) {
            // The count is taken before each send, so the wait is for one more disregard line than
            // now rather than for an absolute total.
            const std::size_t before = m_logger.StderrCount("Job: JobDisregardSig");
            // Sequences run on from firstSequence; SendDisregarded(100, 4) sends 100 to 103, each
            // with a 64-byte payload.
            ASSERT_TRUE(m_logger.SendData(Datagram(firstSequence + static_cast<uint32_t>(i), 64)));
            // A failed ASSERT only returns from this helper, so callers wrap it in
            // ASSERT_NO_FATAL_FAILURE to stop the test as well.
            ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobDisregardSig", before + 1))
                << "the logger did not take datagram " << i;
        }
    }

    void ExpectCleanExit()
    {
        // An empty optional means the process did not end after the terminate sentence; a status
        // that is present must be 0.
        const std::optional<int> status = m_logger.Terminate();
        ASSERT_TRUE(status.has_value()) << "the logger did not end on the terminate sentence";
        EXPECT_EQ(*status, 0);
    }

};

TEST_F(LoggerEndToEndTest, LoggingSelectedAtStartWritesEveryDatagramInOrderToOneFile)
{
    // StartReady can fail fatally inside the fixture, so the wrapper is needed to stop here
    // instead of running on against a dead process.
    ASSERT_NO_FATAL_FAILURE(StartReady());
    EXPECT_EQ(m_logger.Status().Count(kOn), 1u) << "logging selected is reported at start";

    const std::string folder = m_logger.DefaultLogDir();
    // The first datagram opens the file; its name carries the time of it.
    ASSERT_TRUE(m_logger.SendData(Datagram(0, 0)));
    // The expected file content starts with the datagram that opened the file; SendLogged is
    // handed this string so each logged datagram is added to it.
    std::string expected = Datagram(0, 0);
    const std::string name = WaitSingleFile(folder);
    ASSERT_FALSE(name.empty()) << "no log file in " << folder;
    // Eight digits, an underscore and six digits between the THBinary prefix and the .thb
    // extension.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(THBinary\d{8}_\d{6}\.thb)"))) << name;
    const std::string path = folder + "/" + name;

    // The sizes cover tiny payloads, 1472 (the largest that fits a 1500-byte Ethernet frame over
    // IPv4), 9000 (which must be fragmented) and the largest UDP payload.
    const std::size_t sizes[] = {1, 17, 100, 1400, 1472, 9000, kLargestPayload};
    uint32_t sequence = 1;
    for (const std::size_t size : sizes) {
        // Not THB datagrams: dropped by the receiver, never written.
        ASSERT_TRUE(m_logger.SendData("$THB" + Datagram(sequence, 8).substr(4)));
        ASSERT_TRUE(m_logger.SendData("#TH"));
        // Only logged datagrams advance sequence, so the file must hold 0, 1, 2 and so on without
        // gaps.
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(sequence++, size), path, expected));
    }
    // A burst, not paced by the file.
    for (int i = 0; i < 20; ++i) {
        const std::string datagram = Datagram(sequence++, 200);
        ASSERT_TRUE(m_logger.SendData(datagram));
        expected += datagram;
    }
    // The burst is not confirmed datagram by datagram, so the test waits until the file reaches
    // the expected size before comparing its bytes.
    ASSERT_TRUE(dadutest::WaitFor(
        [&] { return CLoggerProcess::FileSize(path) == static_cast<long long>(expected.size()); }));

    EXPECT_EQ(dadutest::ReadFile(path), expected);
    // Everything, burst included, stayed in the one file opened by datagram 0.
    EXPECT_EQ(CLoggerProcess::ListFiles(folder).size(), 1u);
    // One ON at start and one when the file opened; the heartbeat period
    // (20 s) has not passed.
    ASSERT_TRUE(m_logger.Status().WaitCount(kOn, 2));
    EXPECT_EQ(m_logger.Status().Count(kOn), 2u);
    // A total of 2 means no OFF or other status sentence was sent in between.
    EXPECT_EQ(m_logger.Status().Total(), 2u);
    ExpectCleanExit();
    // Shutdown must neither append to nor cut the file.
    EXPECT_EQ(dadutest::ReadFile(path), expected) << "the file changed at shutdown";
}

TEST_F(LoggerEndToEndTest, LoggingNotSelectedReportsOffTwiceAndWritesNothing)
{
    // The setting must be made before the process starts.
    ASSERT_TRUE(m_logger.SetLoggingSelected(false));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // Datagrams 1 to 5 are each confirmed as disregarded, so none of them can open a file later.
    ASSERT_NO_FATAL_FAILURE(SendDisregarded(1, 5));

    ASSERT_TRUE(m_logger.Status().WaitCount(kOff, 2));
    EXPECT_EQ(m_logger.Status().Count(kOff), 2u);
    EXPECT_EQ(m_logger.Status().Total(), 2u);
    EXPECT_TRUE(CLoggerProcess::ListFiles(m_logger.DefaultLogDir()).empty());
    ExpectCleanExit();
}

TEST_F(LoggerEndToEndTest, StopSentenceClosesTheFileAndLaterDatagramsAreNotWritten)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.DefaultLogDir();
    ASSERT_TRUE(m_logger.SendData(Datagram(0, 300)));
    std::string expected = Datagram(0, 300);
    const std::string name = WaitSingleFile(folder);
    ASSERT_FALSE(name.empty());
    const std::string path = folder + "/" + name;
    for (uint32_t i = 1; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 300), path, expected));

    // The stop sentence; the job line is awaited before more data is sent, so the datagrams below
    // arrive after the stop.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,179\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobStopLogging", 1));
    // Each of 100 to 103 is confirmed as disregarded, so when this returns none of them can still
    // reach the closed file.
    ASSERT_NO_FATAL_FAILURE(SendDisregarded(100, 4));

    EXPECT_EQ(dadutest::ReadFile(path), expected);
    // Exactly the one file, under the same name: no new file was opened after the stop.
    EXPECT_EQ(CLoggerProcess::ListFiles(folder), std::vector<std::string>{name});
    ExpectCleanExit();
}

TEST_F(LoggerEndToEndTest, SecondStartSentenceWhileLoggingStartsANewFileWithTheNextDatagram)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string first = m_logger.DefaultLogDir();
    ASSERT_TRUE(m_logger.SendData(Datagram(0, 50)));
    std::string expectedFirst = Datagram(0, 50);
    const std::string firstName = WaitSingleFile(first);
    ASSERT_FALSE(firstName.empty());
    for (uint32_t i = 1; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 50), first + "/" + firstName, expectedFirst));

    // The new directory is in the sentence; the template's token fields are passed as they stand
    // and the test only checks that a single file appears.
    ASSERT_TRUE(m_logger.SendCommand(
        "$THVSX,178,C:\\vsxdata\\second,THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNewFile", 1));

    // Maps the controller's Windows path onto the local folder the process writes to.
    const std::string second = m_logger.NativePath("C:\\vsxdata\\second");
    // Sequences carry on from 3; this datagram must open the file in the new directory, not land
    // in the old one.
    ASSERT_TRUE(m_logger.SendData(Datagram(3, 50)));
    std::string expectedSecond = Datagram(3, 50);
    const std::string secondName = WaitSingleFile(second);
    ASSERT_FALSE(secondName.empty()) << "no new file in " << second;
    for (uint32_t i = 4; i < 6; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 50), second + "/" + secondName, expectedSecond));

    // The first file keeps only datagrams 0 to 2.
    EXPECT_EQ(dadutest::ReadFile(first + "/" + firstName), expectedFirst);
    EXPECT_EQ(dadutest::ReadFile(second + "/" + secondName), expectedSecond);
    EXPECT_EQ(CLoggerProcess::ListFiles(first).size(), 1u);
    ExpectCleanExit();
}

TEST_F(LoggerEndToEndTest, ParameterReadErrorWhileLoggingClosesTheFileRaises1453AndTheNextDatagramOpensANewOne)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.DefaultLogDir();
    const std::string firstDatagram = Datagram(0, 40);
    ASSERT_TRUE(m_logger.SendData(firstDatagram));
    const std::string firstName = WaitSingleFile(folder);
    ASSERT_FALSE(firstName.empty());
    // The 1453 count is taken first so the check below is relative to what is already stored.
    const int reportedBefore = m_logger.ArrivedMessageCount(1453);

    // The system announces that the parameters cannot be read.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,2001,\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobErrRestartLog", 1));
    // The trace must show the open file being closed by this error.
    EXPECT_TRUE(m_logger.WaitStderrCount("\n\t Closed datagram log file:", 1));
    EXPECT_TRUE(dadutest::WaitFor([&] { return m_logger.ArrivedMessageCount(1453) == reportedBefore + 1; }));

    // Back in preparation: the next datagram opens the next file (the first
    // is moved aside when both get the same second's name).
    const std::string secondDatagram = Datagram(1, 40);
    ASSERT_TRUE(m_logger.SendData(secondDatagram));
    // The second JobStartLogging; the first came with datagram 0.
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobStartLogging", 2));
    std::vector<std::string> contents;
    ASSERT_TRUE(dadutest::WaitFor([&] {
        // WaitFor repeats the lambda, so the list is rebuilt from scratch on each poll.
        contents.clear();
        for (const std::string& name : CLoggerProcess::ListFiles(folder))
            contents.push_back(dadutest::ReadFile(folder + "/" + name));
        // Counting instead of comparing by position, because which name each content ends up under
        // depends on the move aside.
        return contents.size() == 2 &&
               std::count(contents.begin(), contents.end(), firstDatagram) == 1 &&
               std::count(contents.begin(), contents.end(), secondDatagram) == 1;
    })) << "files: " << contents.size();
    ExpectCleanExit();
}

TEST_F(LoggerEndToEndTest, ExistingFileOfTheSameNameIsMovedAsideNotOverwritten)
{
    const std::string folder = m_logger.NativePath("C:\\vsxdata\\x");
    // The explicit length of 24 keeps the embedded NUL and the bytes after it; a plain C-string
    // would stop at the NUL.
    const std::string old("earlier run\n\0 kept bytes", 24);
    ASSERT_TRUE(dadutest::WriteFile(folder + "/fixed.thb", old));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // A plain file name with no token fields, so the logger aims at the existing fixed.thb.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\x,fixed.thb,30,3021\n\r"));
    // One JobPrepLogging at start-up, one for this sentence.
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));

    std::string expected;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 120), folder + "/fixed.thb", expected));

    const std::vector<std::string> files = CLoggerProcess::ListFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    // This relies on fixed.thb coming before the moved-aside name; in byte order '.' sorts before
    // '_'.
    EXPECT_EQ(files[0], "fixed.thb");
    // The moved-aside name is the base name, an underscore and twelve digits.
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(fixed_\d{12}\.thb)"))) << files[1];
    EXPECT_EQ(dadutest::ReadFile(folder + "/" + files[1]), old);
    EXPECT_EQ(dadutest::ReadFile(folder + "/fixed.thb"), expected);
    ExpectCleanExit();
}

// The moved-aside name has a one-second suffix; a file that already holds it
// (moved aside earlier in the same second) must survive the next move.
TEST_F(LoggerEndToEndTest, MoveAsideNeverReplacesAnEarlierMovedAsideFile)
{
    const std::string folder = m_logger.NativePath("C:\\vsxdata\\x");
    const std::string old("earlier run", 11);
    ASSERT_TRUE(dadutest::WriteFile(folder + "/fixed.thb", old));
    // Moved-aside files of earlier runs for every second this test may take.
    std::multiset<std::string> contents = {old};
    const std::time_t now = std::time(nullptr);
    // Files for two seconds before now up to 89 after, 92 in all, so whatever second the move
    // happens in, its name is already taken.
    for (int second = -2; second < 90; ++second) {
        const std::time_t at = now + second;
        std::tm local{};
        char suffix[20];
        ASSERT_NE(localtime_r(&at, &local), nullptr);
        // The format gives an underscore and twelve digits, 13 characters plus the NUL, which fits
        // in 20; strftime returns 0 if it does not fit.
        ASSERT_NE(std::strftime(suffix, sizeof suffix, "_%y%m%d%H%M%S", &local), 0u);
        const std::string content = "aside" + std::string(suffix);
        ASSERT_TRUE(dadutest::WriteFile(folder + "/fixed" + suffix + ".thb", content));
        contents.insert(content);
    }
    ASSERT_NO_FATAL_FAILURE(StartReady());
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\x,fixed.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    std::string expected;
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(0, 20), folder + "/fixed.thb", expected));
    // After the run, fixed.thb must hold just the one logged datagram.
    contents.insert(expected);
    // Only the ending matters here, not the status.
    ASSERT_TRUE(m_logger.Terminate().has_value());

    std::multiset<std::string> found;
    for (const std::string& name : CLoggerProcess::ListFiles(folder))
        found.insert(dadutest::ReadFile(folder + "/" + name));
    // Every earlier file must still hold its own content exactly once, and the old fixed.thb
    // content must still exist under some other name.
    EXPECT_EQ(found, contents) << "a moved-aside file was replaced";
}

TEST_F(LoggerEndToEndTest, RereadWhileLoggingMakesTheNextFileFollowTheBuiltInDefaults)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // Points logging away from the default directory before the reread.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\elsewhere,before.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    const std::string elsewhere = m_logger.NativePath("C:\\vsxdata\\elsewhere") + "/before.thb";
    std::string expectedBefore;
    for (uint32_t i = 0; i < 2; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 80), elsewhere, expectedBefore));

    // The reread sentence; after it the next file must follow the built-in directory and template
    // instead of the sentence above.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,6\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobRestartLog", 1));

    const std::string folder = m_logger.DefaultLogDir();
    ASSERT_TRUE(m_logger.SendData(Datagram(2, 80)));
    std::string expectedAfter = Datagram(2, 80);
    const std::string name = WaitSingleFile(folder);
    ASSERT_FALSE(name.empty()) << "no file in the default directory";
    // Unlike the file in the first test, this built-in name has no THBinary prefix.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}_\d{6}\.thb)"))) << name;
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(3, 80), folder + "/" + name, expectedAfter));

    // The file written before the reread is left as it was.
    EXPECT_EQ(dadutest::ReadFile(elsewhere), expectedBefore);
    EXPECT_EQ(dadutest::ReadFile(folder + "/" + name), expectedAfter);
    ExpectCleanExit();
}

TEST_F(LoggerEndToEndTest, SilentInputRaisesNoDataMessageEveryPeriodAndKeepsRunning)
{
    // A 2-second check period; the message service stores a repeated
    // message at most once per 10 seconds.
    ASSERT_TRUE(m_logger.SetToken("RUNT_PARAM_THB_MAX_WAIT_TIME", "2"));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // With a 10-second store limit, two stored 1454 rows take over 10 seconds, so the wait allows
    // up to 35.
    EXPECT_TRUE(dadutest::WaitFor([&] { return m_logger.ArrivedMessageCount(1454) >= 2; }, 35s))
        << "rows for 1454: " << m_logger.ArrivedMessageCount(1454);
    EXPECT_TRUE(m_logger.Running());
    EXPECT_GE(m_logger.StderrCount("ERROR: No THB data is received.\n\tTurn THB logging off and on."), 2u);
    // Only the start-up ON: no data means no file-open ON and no heartbeat.
    EXPECT_EQ(m_logger.Status().Count(kOn), 1u) << "no heartbeat without data";
    EXPECT_TRUE(CLoggerProcess::ListFiles(m_logger.DefaultLogDir()).empty());
    ExpectCleanExit();

    // Each check starts the timer that has just expired again, without
    // stopping it first: its Job line, its Data line, then only "T+:".
    const std::string trace = m_logger.Stderr();
    const std::string job = "Job: JobCheckInput";
    std::size_t checks = 0;
    // Each search starts one character past the last match, so every JobCheckInput line is visited
    // once.
    for (std::size_t at = trace.find(job); at != std::string::npos; at = trace.find(job, at + 1)) {
        ++checks;
        // The timer line is the first line starting with "*F: " after that job's Data line.
        const std::size_t next = trace.find("\n*F: ", trace.find("Data: ", at));
        ASSERT_NE(next, std::string::npos);
        // Takes the whole line after the newline; if there is no closing newline, substr keeps the
        // rest of the trace.
        const std::string timerLine = trace.substr(next + 1, trace.find('\n', next + 1) - next - 1);
        // 2000 ms matches the 2-second token set above.
        EXPECT_NE(timerLine.find("T+:  WAIT_DATA_TIMEOUT  Delay: 2000"), std::string::npos) << timerLine;
    }
    EXPECT_GE(checks, 2u);
}

// One signal case: a name used in test names and messages, the signal to send, and the line the
// process must print to stdout when it handles that signal.
struct STerminationCase {
    const char* name;
    int signal;
    const char* line;
};

// Lets gtest print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const STerminationCase& c)
{
    return out << c.name;
}

class LoggerTerminationTest : public LoggerEndToEndTest,
                              public ::testing::WithParamInterface<STerminationCase> {};

TEST_P(LoggerTerminationTest, SignalEndsTheProcessWithStatusZeroAndACompleteFile)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.DefaultLogDir();
    // Ten 1000-byte datagrams, sent without pacing.
    ASSERT_TRUE(m_logger.SendData(Datagram(0, 1000)));
    std::string expected = Datagram(0, 1000);
    for (uint32_t i = 1; i < 10; ++i) {
        const std::string datagram = Datagram(i, 1000);
        ASSERT_TRUE(m_logger.SendData(datagram));
        expected += datagram;
    }
    const std::string name = WaitSingleFile(folder);
    ASSERT_FALSE(name.empty());
    const std::string path = folder + "/" + name;
    // Waiting for the full size before the signal makes the final comparison show that exiting
    // neither lost nor added bytes.
    ASSERT_TRUE(dadutest::WaitFor(
        [&] { return CLoggerProcess::FileSize(path) == static_cast<long long>(expected.size()); }));

    m_logger.Signal(GetParam().signal);
    // An empty result means the process did not end after the signal.
    const std::optional<int> status = m_logger.WaitExit();
    ASSERT_TRUE(status.has_value()) << "the logger did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(m_logger.Stdout().find(GetParam().line), std::string::npos) << m_logger.Stdout();
    EXPECT_NE(m_logger.Stderr().find("\n\tDADUdazav terminates.\n"), std::string::npos);
    EXPECT_EQ(dadutest::ReadFile(path), expected);
}

// The name generator gives test names that end in /Sigterm and /Sigint.
INSTANTIATE_TEST_SUITE_P(Signals, LoggerTerminationTest,
                         ::testing::Values(STerminationCase{"Sigterm", SIGTERM,
                                                            "\nCleaning up after termination by OP system.\n"},
                                           STerminationCase{"Sigint", SIGINT, "\nCleaning up after ctrl-C\n"}),
                         [](const ::testing::TestParamInfo<STerminationCase>& info) { return info.param.name; });

TEST_F(LoggerEndToEndTest, ChangedDataPortTokenMovesReceptionOnTheNextStartSentence)
{
    constexpr int kNewPort = 3031;
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // Set after start-up: the change must only take effect with the next start sentence.
    ASSERT_TRUE(m_logger.SetToken("THB_DATAPORT", std::to_string(kNewPort)));
    // The sentence's own port field is not used: the token decides.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\moved,moved.thb,30,3021\n\r"));
    // The bind to the new port is confirmed by its own line, and the count below shows it was
    // actually bound.
    ASSERT_TRUE(m_logger.WaitStderrCount("Bind to input port " + std::to_string(kNewPort), 1));
    // Two binds at start-up (data and command port), one for the move.
    ASSERT_TRUE(m_logger.WaitStderrCount("Bound to input port", 3));

    // Sent to the old port and left out of expected: the final comparison shows it was not logged.
    ASSERT_TRUE(m_logger.SendData(Datagram(99, 40), dadue2e::kDataPort));
    const std::string path = m_logger.NativePath("C:\\vsxdata\\moved") + "/moved.thb";
    std::string expected;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 40), path, expected, kNewPort));
    // A second datagram to the old port, between logged ones, must be ignored as well.
    ASSERT_TRUE(m_logger.SendData(Datagram(100, 40), dadue2e::kDataPort));
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(3, 40), path, expected, kNewPort));

    EXPECT_EQ(dadutest::ReadFile(path), expected);
    // The old-port datagrams did not open a file in the default directory either.
    EXPECT_TRUE(CLoggerProcess::ListFiles(m_logger.DefaultLogDir()).empty());
    ExpectCleanExit();
}

TEST_F(LoggerEndToEndTest, HeartbeatReportsOnEveryPeriodWhileDataFlows)
{
    ASSERT_TRUE(m_logger.SetToken("RUNT_PARAM_THB_MAX_WAIT_TIME", "2"));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // Start-up ON, file-open ON, then at least two heartbeats.
    uint32_t sequence = 0;
    std::string expected;
    // Each round sends one datagram, then waits up to 200 ms for a fourth ON, which gives about
    // five datagrams a second, for at most 30 s.
    const bool beats = dadutest::WaitFor(
        [&] {
            // Checked before sending, so no datagram is sent once four ONs have arrived.
            if (m_logger.Status().Count(kOn) >= 4)
                return true;
            // A sensor sending about five datagrams a second.
            const std::string datagram = Datagram(sequence++, 32);
            // The send result is ignored, and the datagram is added to expected anyway; the final
            // file comparison catches a lost send.
            m_logger.SendData(datagram);
            expected += datagram;
            return dadutest::WaitFor([&] { return m_logger.Status().Count(kOn) >= 4; }, 200ms);
        },
        30s);
    ASSERT_TRUE(beats) << "ON sentences: " << m_logger.Status().Count(kOn);

    std::vector<dadue2e::CStatusListener::SReceived> ons;
    for (const auto& received : m_logger.Status().Received()) {
        // Every status received must be ON, never OFF.
        EXPECT_EQ(received.bytes, kOn);
        ons.push_back(received);
    }
    ASSERT_GE(ons.size(), 4u);
    // One heartbeat per period, not a burst.
    EXPECT_GE(ons[3].when - ons[2].when, 1s);

    const std::string folder = m_logger.DefaultLogDir();
    const std::string name = WaitSingleFile(folder);
    ASSERT_FALSE(name.empty());
    // The last datagrams may still be on their way, so the test waits for the full size before
    // comparing.
    EXPECT_TRUE(dadutest::WaitFor([&] {
        return CLoggerProcess::FileSize(folder + "/" + name) == static_cast<long long>(expected.size());
    }));
    EXPECT_EQ(dadutest::ReadFile(folder + "/" + name), expected);
    ExpectCleanExit();
}

}  // namespace
