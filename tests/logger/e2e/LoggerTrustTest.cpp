// What the real logger process takes from the network and from its host:
// start-sentence folders and templates stay below VSX_ROOT, commands come
// only from allowed sources and only with the controller's numbers, and the
// files it leaves are whole and durable.

#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "CSqliteFile.h"
#include "TestSupport.h"

#include "CUdpListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kOpenFailed = "\n\tError: Not able to open file:\n\t       '";
const std::string kOpened = "\n\tOpened datagram log file:\n\t";

class LoggerTrustTest : public CLoggerProcessTest {
protected:
    /// Jobs that take a start sentence, run so far.
    std::size_t StartSentencesTaken() const
    {
        return m_logger.StderrCount("Job: JobPrepLogging") + m_logger.StderrCount("Job: JobNewFile");
    }
};

// ---------------------------------------------------------------------------
// Start-sentence folder and template

struct PathCase {
    const char* label;
    std::string folder;
    std::string fileTemplate;
    /// Where the file lands below VSX_ROOT ("" when the sentence is refused).
    const char* landsAt;
};

TEST_F(LoggerTrustTest, StartSentenceFoldersAndTemplatesStayBelowTheRoot)
{
    const std::string root = m_logger.NativePath("");
    // The network share an administrator has made available below the root.
    std::filesystem::create_directories(root + "unc/server/share");
    const std::vector<PathCase> cases = {
        {"parent of the drive", "C:\\..\\x", "t.thb", ""},
        {"climbs out of the root", "C:\\a\\..\\..\\..\\x", "t.thb", ""},
        {"absolute system path", "/etc", "t.thb", ""},
        {"absolute system path with backslashes", "\\etc", "t.thb", ""},
        {"relative path", "vsxdata\\x", "t.thb", ""},
        {"drive-relative path", "C:vsxdata", "t.thb", ""},
        {"network path without share", "\\\\server", "t.thb", ""},
        {"network path climbing out of its share", "\\\\server\\share\\..\\..\\x", "t.thb", ""},
        {"NUL in the folder", std::string("C:\\vsxdata\\a\0b", 14), "t.thb", ""},
        {"escape in the folder", "C:\\vsxdata\\\x1b[31mred", "t.thb", ""},
        {"line feed in the folder", "C:\\vsxdata\\a\nb", "t.thb", ""},
        {"600-character folder", "C:\\" + std::string(597, 'd'), "t.thb", ""},
        {"template climbs out", "C:\\vsxdata\\trust", "..\\x.thb", ""},
        {"template with a slash", "C:\\vsxdata\\trust", "a/b", ""},
        {"template with a colon", "C:\\vsxdata\\trust", "c:x.thb", ""},
        {"template with a NUL", "C:\\vsxdata\\trust", std::string("x\0.sh", 5), ""},
        {"template with a bell", "C:\\vsxdata\\trust", "x\a.thb", ""},
        {"template dot-dot", "C:\\vsxdata\\trust", "..", ""},
        {"network path", "\\\\server\\share\\x", "t.thb", "unc/server/share/x/t.thb"},
        {"dots applied inside the drive", "C:\\vsxdata\\.\\a\\..\\trust", "dots.thb", "c/vsxdata/trust/dots.thb"},
        {"plain drive path", "C:\\vsxdata\\trust", "plain.thb", "c/vsxdata/trust/plain.thb"},
    };

    ASSERT_NO_FATAL_FAILURE(StartReady());
    uint32_t sequence = 0;
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t taken = StartSentencesTaken();
        const std::size_t failed = m_logger.StderrCount(kOpenFailed);
        const std::size_t opened = m_logger.StderrCount(kOpened);
        const std::size_t noLogFile = m_logger.StderrCount("Job: JobNoLogFile");
        ASSERT_TRUE(m_logger.SendCommand("$THVSX,178," + c.folder + "," + c.fileTemplate + ",30,3021\n\r"));
        ASSERT_TRUE(dadutest::WaitFor([&] { return StartSentencesTaken() > taken; }));
        const std::string datagram = Datagram(sequence++, 16);
        ASSERT_TRUE(m_logger.SendData(datagram));
        ASSERT_TRUE(dadutest::WaitFor([&] {
            return m_logger.StderrCount(kOpenFailed) > failed || m_logger.StderrCount(kOpened) > opened;
        })) << "the datagram neither opened a file nor failed";
        if (*c.landsAt == '\0') {
            EXPECT_EQ(m_logger.StderrCount(kOpened), opened) << "a refused sentence opened a file";
            EXPECT_TRUE(m_logger.WaitStderrCount("Job: JobNoLogFile", noLogFile + 1));
        } else {
            EXPECT_EQ(m_logger.StderrCount(kOpenFailed), failed);
            const std::string path = root + c.landsAt;
            EXPECT_TRUE(dadutest::WaitFor(
                [&] { return CLoggerProcess::FileSize(path) == static_cast<long long>(datagram.size()); }))
                << path;
        }
    }
    // The refusal took the open-failure road: the operator saw 1450.
    EXPECT_TRUE(dadutest::WaitFor([&] { return m_logger.ArrivedMessageCount(1450) >= 1; }));
    // Nothing was made outside the drive folders of the root.
    EXPECT_FALSE(CLoggerProcess::FileSize(root + "x/t.thb") >= 0);
    EXPECT_FALSE(CLoggerProcess::FileSize(m_logger.SystemDir() + "/x/t.thb") >= 0);
    EXPECT_FALSE(CLoggerProcess::FileSize("/etc/t.thb") >= 0);
    // Control bytes from the sentences reach the trace only escaped.
    const std::string trace = m_logger.Stderr();
    EXPECT_EQ(trace.find('\x1b'), std::string::npos) << "a raw escape byte reached the trace";
    EXPECT_EQ(trace.find('\a'), std::string::npos) << "a raw bell reached the trace";
    EXPECT_GE(m_logger.StderrCount("C:\\vsxdata\\\\x1b[31mred\\t.thb"), 1u);
    EXPECT_GE(m_logger.StderrCount("C:\\vsxdata\\a\\x0ab\\t.thb"), 1u);
    EXPECT_GE(m_logger.StderrCount("C:\\vsxdata\\a\\x00b\\t.thb"), 1u);
    EXPECT_EQ(CLoggerProcess::ListFiles(root + "c/vsxdata/trust"),
              (std::vector<std::string>{"dots.thb", "plain.thb"}));
    EXPECT_TRUE(m_logger.Running());
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

/// Runs one statement on the system database and returns the first column
/// of its rows.
constexpr auto& Sql = dadutest::SqlColumn;

TEST_F(LoggerTrustTest, MessageTextWithMoreConversionsThanArgumentsIsStoredNotFollowed)
{
    // The operator's text for 1450 as a careless or hostile edit left it.
    const std::string db = m_logger.SystemDir() + "/db/rizido.sqlite";
    Sql(db, "UPDATE messages SET mess = 'cannot open %s %s %s %n %d 100%' WHERE number = 1450");
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::size_t noLogFile = m_logger.StderrCount("Job: JobNoLogFile");
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,/etc,t.thb,30,3021\n\r"));
    ASSERT_TRUE(dadutest::WaitFor([&] { return StartSentencesTaken() >= 2; }));
    ASSERT_TRUE(m_logger.SendData(Datagram(0, 8)));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNoLogFile", noLogFile + 1));
    ASSERT_TRUE(dadutest::WaitFor([&] { return m_logger.ArrivedMessageCount(1450) == 1; }));
    EXPECT_EQ(Sql(db, "SELECT mess FROM arrivedMessagesString"),
              std::vector<std::string>{"cannot open /etc\\t.thb %s %s %n %d 100%"});
    EXPECT_TRUE(m_logger.Running());
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// ---------------------------------------------------------------------------
// Command sentences

TEST_F(LoggerTrustTest, InternalSignalNumbersFromOutsideAreDroppedAndChangeNothing)
{
    // No input check of its own may run while the test looks.
    ASSERT_TRUE(m_logger.SetToken("RUNT_PARAM_THB_MAX_WAIT_TIME", "3600"));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.DefaultLogDir();
    std::string expected = Datagram(0, 32);
    ASSERT_TRUE(m_logger.SendData(expected));
    ASSERT_TRUE(dadutest::WaitFor([&] { return CLoggerProcess::ListFiles(folder).size() == 1; }));
    const std::string path = folder + "/" + CLoggerProcess::ListFiles(folder).front();
    ASSERT_TRUE(dadutest::WaitFor(
        [&] { return CLoggerProcess::FileSize(path) == static_cast<long long>(expected.size()); }));

    const std::vector<std::string> jobs = {"JobLog",          "JobCheckInput",    "JobTimedNewFile",
                                           "JobNoLogFile",    "JobRestartLog",    "JobErrRestartLog",
                                           "JobWaitLogging",  "JobStartLogging"};
    std::vector<std::size_t> before;
    for (const std::string& job : jobs)
        before.push_back(m_logger.StderrCount("Job: " + job));

    const char* numbers[] = {"2031", "2002", "6101", "6102", "6103", "-50001", "-50002"};
    for (int round = 0; round < 100; ++round)
        for (const char* number : numbers)
            m_logger.SendCommand(std::string("$THVSX,") + number + ",#THB injected\n\r");
    // The controller's input-rate sentence is posted: once its job has run,
    // everything sent before it has been taken.
    const std::size_t reports = m_logger.StderrCount("Job: JobInputFreqReport");
    ASSERT_TRUE(dadutest::WaitFor([&] {
        m_logger.SendCommand("$THVSX,10042,\n\r");
        return dadutest::WaitFor([&] { return m_logger.StderrCount("Job: JobInputFreqReport") > reports; }, 1s);
    }, 60s));
    // The lines are spaced out: the first one names its number.
    EXPECT_GE(m_logger.StderrCount("Command datagram dropped: sentence number 2031 is not a command"), 1u);
    for (std::size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(m_logger.StderrCount("Job: " + jobs[i]), before[i]) << jobs[i];

    // Logging goes on into the same file, which holds only real datagrams.
    const std::string next = Datagram(1, 32);
    ASSERT_NO_FATAL_FAILURE(SendLogged(next, path, expected));
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    EXPECT_TRUE(m_logger.Running());
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

TEST_F(LoggerTrustTest, FloodOfLargeCommandDatagramsIsDroppedWithoutGrowingMemory)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const long long before = m_logger.ResidentKiB();
    ASSERT_GT(before, 0);
    const std::size_t rereads = m_logger.StderrCount("Job: JobReadDB");

    // A reread sentence padded to the largest UDP datagram, and one just
    // over the limit: neither may be queued.
    const std::string largest = "$THVSX,6," + std::string(65507 - 9, 'A');
    const std::string justOver = "$THVSX,6," + std::string(1025 - 9, 'A');
    for (int i = 0; i < 4000; ++i)
        m_logger.SendCommand(i % 2 == 0 ? largest : justOver);
    const std::size_t reports = m_logger.StderrCount("Job: JobInputFreqReport");
    ASSERT_TRUE(dadutest::WaitFor([&] {
        m_logger.SendCommand("$THVSX,10042,\n\r");
        return dadutest::WaitFor([&] { return m_logger.StderrCount("Job: JobInputFreqReport") > reports; }, 1s);
    }, 60s));

    // The lines are spaced out: the first datagram's comes at once.
    EXPECT_GE(m_logger.StderrCount("Command datagram dropped: 65507 bytes is too long"), 1u);
    EXPECT_EQ(m_logger.StderrCount("Job: JobReadDB"), rereads);
    // Queued, the 2000 largest datagrams alone would be 131 MB. Under a
    // sanitizer the trace lines of 4000 drops cost more resident memory
    // (shadow, quarantine), so the bound is wider there but still far below.
    const long long after = m_logger.ResidentKiB();
    const long long bound = kSanitizerBuild ? 64 * 1024 : 20 * 1024;
    EXPECT_LT(after - before, bound) << "resident memory grew from " << before << " to " << after << " KiB";
    EXPECT_TRUE(m_logger.Running());
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// ---------------------------------------------------------------------------
// One logger per host and name

TEST_F(LoggerTrustTest, SecondLoggerEndsWithStatusOneAndTheFirstKeepsItsPorts)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.DefaultLogDir();
    std::string expected = Datagram(0, 24);
    ASSERT_TRUE(m_logger.SendData(expected));
    ASSERT_TRUE(dadutest::WaitFor([&] { return CLoggerProcess::ListFiles(folder).size() == 1; }));
    const std::string path = folder + "/" + CLoggerProcess::ListFiles(folder).front();

    const struct {
        const char* label;
        std::vector<std::string> args;
        const char* line;
    } cases[] = {
        // Same name, another system folder: refused before anything is bound.
        {"same name", {"-debug", "31"}, "DADUdazav: a logger named DADUDAZAV is already running on this host.\n"},
        {"same name given", {"-debug", "31", "-name", "DADUDAZAV"},
         "DADUdazav: a logger named DADUDAZAV is already running on this host.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CLoggerProcess second(0);
        ASSERT_TRUE(second.SystemReady());
        ASSERT_TRUE(second.Start(c.args));
        const std::optional<int> status = second.WaitExit();
        ASSERT_TRUE(status.has_value()) << "the second logger kept running:\n" << second.Stderr();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(second.StderrCount(c.line), 1u) << second.Stderr();
        EXPECT_EQ(second.StderrCount("Bind to input port"), 0u) << "the second logger bound a port";
    }

    // The first logger still has its ports, its file and its commands.
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, 24), path, expected));
    const std::size_t reports = m_logger.StderrCount("Job: JobInputFreqReport");
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,10042,\n\r"));
    EXPECT_TRUE(m_logger.WaitStderrCount("Job: JobInputFreqReport", reports + 1));
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

TEST_F(LoggerTrustTest, CoListenerWithAddressReuseSharesTheDataPortWhileTheLoggerRuns)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    EXPECT_GE(m_logger.StderrCount("Set reuse_address to true"), 2u);
    {
        // Another process of the survey PC listening to the same feed.
        dadutest::CUdpListener coListener(dadue2e::kDataPort, true);
        EXPECT_TRUE(coListener.Bound()) << "the data port cannot be shared";
    }
    // The logger keeps its port and logs on.
    const std::string folder = m_logger.DefaultLogDir();
    std::string expected;
    const std::string path = OpenWith(Datagram(0, 24), folder, expected);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

// ---------------------------------------------------------------------------
// Spaced-out lines of dropped commands

/// Datagrams the "Command datagram dropped" lines of `trace` stand for: one
/// for a plain line, N for a line that says "N datagrams since the last line".
uint64_t DroppedCounted(const std::string& trace, std::size_t& lines)
{
    const std::string kind = "Command datagram dropped: ";
    const std::string since = " datagrams since the last line";
    uint64_t counted = 0;
    lines = 0;
    for (std::size_t at = trace.find(kind); at != std::string::npos; at = trace.find(kind, at + 1)) {
        ++lines;
        const std::size_t end = trace.find('\n', at);
        const std::string line = trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const std::size_t number = line.find(since);
        if (number == std::string::npos) {
            ++counted;
            continue;
        }
        const std::size_t start = line.find_last_of("( ", number - 1) + 1;
        counted += std::stoull(line.substr(start, number - start));
    }
    return counted;
}

TEST_F(LoggerTrustTest, FloodOfDroppedCommandsGivesAFewLinesASecondWhoseCountsAddUp)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const auto begin = std::chrono::steady_clock::now();
    const int sent = 5000;
    for (int i = 0; i < sent; ++i)
        ASSERT_TRUE(m_logger.SendCommand("$THVSX,2031,#THB injected\n\r"));
    const std::size_t reports = m_logger.StderrCount("Job: JobInputFreqReport");
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,10042,\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobInputFreqReport", reports + 1));
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    std::size_t lines = 0;
    EXPECT_EQ(DroppedCounted(m_logger.Stderr(), lines), static_cast<uint64_t>(sent));
    // At most one line a second, and the last count at shutdown.
    EXPECT_LE(static_cast<double>(lines), seconds + 2) << lines << " lines in " << seconds << " s";
    EXPECT_GE(lines, 1u);
}

}  // namespace
