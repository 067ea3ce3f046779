// Faults met by the real logger process: a log directory that cannot be made,
// a full disk, an unreachable system database, a missing, corrupt or locked
// token file, the largest datagram, floods of bad input and termination while
// data streams in. Each fault must give a clear trace line or operator
// message, leave the process running (unless it was told to end) and lose no
// datagram that could have been kept.

#include "CHeldLock.h"
#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

/// A controller sentence that changes nothing (an input-rate report without
/// a report): its job shows that the command queue has been worked through
/// up to it.
const std::string kMarkerSentence = "$THVSX,10042,\n\r";

/// Checks that `content` is a run of whole Datagram(sequence, payloadSize)
/// with strictly rising sequence numbers; returns how many, or -1 with the
/// reason in `why`.
long long CountWholeDatagrams(const std::string& content, std::size_t payloadSize, std::string& why)
{
    const std::optional<std::vector<uint32_t>> sequences = WholeDatagrams(content, payloadSize, why);
    if (!sequences)
        return -1;
    for (std::size_t i = 1; i < sequences->size(); ++i) {
        if ((*sequences)[i] <= (*sequences)[i - 1]) {
            why = "sequence " + std::to_string((*sequences)[i]) + " after " + std::to_string((*sequences)[i - 1]);
            return -1;
        }
    }
    return static_cast<long long>(sequences->size());
}

class LoggerFaultTest : public CLoggerProcessTest {
protected:
    /// Sends the marker sentence until the machine has taken one, so that
    /// every command sent before it has been handled or dropped.
    bool DrainCommands()
    {
        const std::size_t before = m_logger.StderrCount("Job: JobInputFreqReport");
        return dadutest::WaitFor(
            [&] {
                m_logger.SendCommand(kMarkerSentence);
                return dadutest::WaitFor(
                    [&] { return m_logger.StderrCount("Job: JobInputFreqReport") > before; }, 1s);
            },
            60s);
    }

    void ExpectCleanExit()
    {
        const std::optional<int> status = m_logger.Terminate();
        ASSERT_TRUE(status.has_value()) << "the logger did not end on the terminate sentence";
        EXPECT_EQ(*status, 0);
    }

    std::string TokenFile() const
    {
        return m_logger.NativePath("C:\\ProgramData\\Torvane Hydro\\tvsx\\VSXTokens.json");
    }

    std::string TokenDatabase() const
    {
        return m_logger.NativePath("C:\\ProgramData\\Torvane Hydro\\tvsx\\tvsx.db");
    }

};

// ---------------------------------------------------------------------------
// Log directory and disk

TEST_F(LoggerFaultTest, BlockedLogDirectoryRaises1450AndTheNextStartSentenceResumesLogging)
{
    // A file stands where the log directory must be.
    const std::string folder = m_logger.DefaultLogDir();
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_TRUE(dadutest::WriteFile(folder, "not a directory"));
    ASSERT_NO_FATAL_FAILURE(StartReady());

    ASSERT_TRUE(m_logger.SendData(Datagram(0, 100)));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNoLogFile", 1));
    EXPECT_EQ(m_logger.StderrCount("\n\tError: Not able to open file:\n\t       'C:\\vsxdata\\common\\thbinary\\THBinary"),
              1u);
    EXPECT_TRUE(dadutest::WaitFor([&] { return m_logger.ArrivedMessageCount(1450) == 1; }))
        << "rows for 1450: " << m_logger.ArrivedMessageCount(1450);
    // Waiting for a start sentence: further datagrams open nothing.
    const std::size_t disregarded = m_logger.StderrCount("Job: JobDisregardSig");
    ASSERT_TRUE(m_logger.SendData(Datagram(1, 100)));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobDisregardSig", disregarded + 1));
    EXPECT_EQ(m_logger.StderrCount("Job: JobStartLogging"), 1u);
    EXPECT_EQ(dadutest::ReadFile(folder), "not a directory");
    EXPECT_TRUE(m_logger.Running());

    ASSERT_EQ(::unlink(folder.c_str()), 0);
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\common\\thbinary,resumed.thb,30,3021\n\r"));
    // One JobPrepLogging at start-up, one for this sentence.
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    std::string expected;
    for (uint32_t i = 2; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 100), folder + "/resumed.thb", expected));
    EXPECT_EQ(dadutest::ReadFile(folder + "/resumed.thb"), expected);
    EXPECT_TRUE(m_logger.Status().WaitCount(kOn, 2)) << "no ON when the file opened";
    EXPECT_EQ(m_logger.ArrivedMessageCount(1450), 1);
    ExpectCleanExit();
}

TEST_F(LoggerFaultTest, FullDiskCutsTheFailedDatagramsAndWritingResumesWhenSpaceReturns)
{
    // Every file of the process is capped; the log file reaches the cap long
    // before the trace files do.
    constexpr long long kCap = 400000;
    constexpr std::size_t kPayload = 30000;
    m_logger.SetFileSizeLimit(kCap);
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(kPayload, expected, path));
    // 13 datagrams fit; the 14th would cross the cap.
    for (uint32_t i = 1; i < 13; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, kPayload), path, expected));

    // Each of these is partly written, then refused: the part is cut off.
    for (uint32_t i = 13; i < 16; ++i)
        ASSERT_TRUE(m_logger.SendData(Datagram(i, kPayload)));
    ASSERT_TRUE(m_logger.WaitStderrCount(kWriteError, 3)) << "no write error line";
    EXPECT_EQ(m_logger.StderrCount(kWriteError + "C:\\vsxdata\\common\\thbinary\\"), 3u);
    ASSERT_LT(CLoggerProcess::FileSize(m_logger.SystemDir() + "/stderr"), kCap)
        << "the trace itself reached the cap";
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    EXPECT_TRUE(m_logger.Running());

    // What still fits is written right after the last whole datagram.
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(16, 100), path, expected));

    ASSERT_TRUE(m_logger.ChangeFileSizeLimit(-1));
    for (uint32_t i = 17; i < 20; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, kPayload), path, expected));
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    EXPECT_EQ(m_logger.StderrCount(kWriteError), 3u);
    ExpectCleanExit();
    EXPECT_EQ(dadutest::ReadFile(path), expected);
}

// ---------------------------------------------------------------------------
// System database

struct SDatabaseCase {
    const char* name;
    /// odbc.ini as it stands when the process starts; "@" is the system folder.
    const char* odbcIni;
};

std::ostream& operator<<(std::ostream& out, const SDatabaseCase& c)
{
    return out << c.name;
}

class LoggerFaultDatabaseTest : public LoggerFaultTest, public ::testing::WithParamInterface<SDatabaseCase> {};

TEST_P(LoggerFaultDatabaseTest, UnreachableDatabaseSendsNoStartStatusAndAStartSentenceStillLogs)
{
    std::string ini = GetParam().odbcIni;
    ini.replace(ini.find('@'), 1, m_logger.SystemDir());
    ASSERT_TRUE(dadutest::WriteFile(m_logger.SystemDir() + "/odbc/odbc.ini", ini));
    ASSERT_NO_FATAL_FAILURE(Start());
    // The machine has tried to read the logging settings.
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobWaitLogging", 1)) << "the machine did not come up";
    EXPECT_TRUE(m_logger.Running());

    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\nodb,nodb.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 1));
    const std::string path = m_logger.NativePath("C:\\vsxdata\\nodb") + "/nodb.thb";
    std::string expected;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 200), path, expected));
    // The ON of the opened file is the first status: none at start-up.
    ASSERT_TRUE(m_logger.Status().WaitCount(kOn, 1));
    EXPECT_EQ(m_logger.Status().Total(), 1u);

    // The failed settings query is in the database debug file.
    const std::string debugFile = m_logger.NativePath("c:\\temp") + "/db_THBLog_0.txt";
    EXPECT_TRUE(dadutest::WaitFor(
        [&] { return dadutest::ReadFile(debugFile).find("FROM corvalen_param") != std::string::npos; }))
        << debugFile << ":\n" << dadutest::ReadFile(debugFile);
    EXPECT_EQ(CLoggerProcess::FileSize(m_logger.SystemDir() + "/db/missing.sqlite"), -1)
        << "a missing database file was created";
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    ExpectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoggerFaultDatabaseTest,
    ::testing::Values(SDatabaseCase{"MissingDatabaseFile",
                                    "[RIZIDO]\nDriver=SQLite3\nDatabase=@/db/missing.sqlite\nTimeout=10000\n"
                                    "NoCreat=1\nNoWCHAR=1\n"},
                      SDatabaseCase{"NoDataSource", "[OTHER]\nDriver=SQLite3\nDatabase=@/db/rizido.sqlite\n"}),
    [](const ::testing::TestParamInfo<SDatabaseCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Token file

TEST_F(LoggerFaultTest, MissingTokenFileIsRebuiltFromTheTokenDatabase)
{
    // A fresh system has only the token database.
    ASSERT_EQ(CLoggerProcess::FileSize(TokenFile()), -1);
    ASSERT_NO_FATAL_FAILURE(StartReady());

    const std::string rebuilt = dadutest::ReadFile(TokenFile());
    EXPECT_NE(rebuilt.find("\"Name\": \"THB_DATAPORT\""), std::string::npos) << rebuilt;
    EXPECT_NE(rebuilt.find("\"Value\": \"3021\""), std::string::npos) << rebuilt;
    std::string expected;
    const std::string path = OpenWith(Datagram(0, 64), m_logger.DefaultLogDir(), expected);
    ASSERT_FALSE(path.empty()) << "nothing logged on port 3021";
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, 64), path, expected));
    ExpectCleanExit();
}

TEST_F(LoggerFaultTest, NoTokenFileAndNoTokenDatabaseServeTheDefaults)
{
    ASSERT_EQ(CLoggerProcess::FileSize(TokenFile()), -1);
    ASSERT_EQ(::unlink(TokenDatabase().c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(StartReady());
    EXPECT_GE(m_logger.StderrCount("Couldn't open file."), 1u);
    EXPECT_EQ(CLoggerProcess::FileSize(TokenDatabase()), -1) << "an empty token database was made";
    EXPECT_EQ(CLoggerProcess::FileSize(TokenFile()), -1) << "a token file was made from nothing";

    // Data port 3021 and the settings of the system database.
    std::string expected;
    const std::string path = OpenWith(Datagram(0, 64), m_logger.DefaultLogDir(), expected);
    ASSERT_FALSE(path.empty()) << "nothing logged on port 3021";
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, 64), path, expected));
    EXPECT_TRUE(m_logger.Running());
    ExpectCleanExit();
}

struct SCorruptCase {
    const char* name;
    const char* content;
};

std::ostream& operator<<(std::ostream& out, const SCorruptCase& c)
{
    return out << c.name;
}

class LoggerFaultTokenFileTest : public LoggerFaultTest, public ::testing::WithParamInterface<SCorruptCase> {};

TEST_P(LoggerFaultTokenFileTest, CorruptTokenFileIsDeletedAtTheNextReadAndTheDefaultsServe)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // Replaced whole, as another process of the system would write it.
    const std::string aside = TokenFile() + ".new";
    ASSERT_TRUE(dadutest::WriteFile(aside, GetParam().content));
    ASSERT_EQ(std::rename(aside.c_str(), TokenFile().c_str()), 0);

    // Empty directory and template fields: both come from the tokens.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,,,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    ASSERT_TRUE(m_logger.WaitStderrCount("CGetToken - isObject is false", 1));
    EXPECT_EQ(CLoggerProcess::FileSize(TokenFile()), -1) << "the corrupt token file is still there";

    // The built-in directory and template, and data port 3021.
    std::string expected;
    const std::string path = OpenWith(Datagram(0, 64), m_logger.DefaultLogDir(), expected);
    ASSERT_FALSE(path.empty()) << "nothing logged";
    EXPECT_TRUE(std::regex_search(path, std::regex(R"(/\d{8}_\d{6}\.thb$)"))) << path;
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, 64), path, expected));
    EXPECT_TRUE(m_logger.Running());
    ExpectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Contents, LoggerFaultTokenFileTest,
                         ::testing::Values(SCorruptCase{"NotJson", "this is not JSON\n"},
                                           SCorruptCase{"Array", "[1, 2, 3]\n"},
                                           SCorruptCase{"Truncated", "{\n    \"tokens\": [\n        {\n"},
                                           SCorruptCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<SCorruptCase>& info) { return info.param.name; });

TEST_F(LoggerFaultTest, TokenLockHeldPastTheRetryTimeGivesUpAndNoDatagramIsLost)
{
    ASSERT_NO_FATAL_FAILURE(StartReady());
    CHeldLock lock(m_logger.NativePath("c:\\temp\\token.lck"));
    ASSERT_TRUE(lock.Held());

    // Only the data port token is read for a complete start sentence.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\locked,locked.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    // These wait in the queue while the job waits for the lock.
    std::string expected;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_logger.SendData(Datagram(i, 64)));
        expected += Datagram(i, 64);
    }
    ASSERT_TRUE(m_logger.WaitStderrCount("File lock failed. Giving up after 100 tries", 1, 60s));
    lock.Release();

    const std::string path = m_logger.NativePath("C:\\vsxdata\\locked") + "/locked.thb";
    ASSERT_TRUE(dadutest::WaitFor(
        [&] { return CLoggerProcess::FileSize(path) == static_cast<long long>(expected.size()); }))
        << path << " has " << CLoggerProcess::FileSize(path) << " bytes";
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(3, 64), path, expected));
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    EXPECT_EQ(m_logger.StderrCount("File lock failed. Giving up after 100 tries"), 1u);
    ExpectCleanExit();
}

// A token read that fails (lock given up, corrupt file) answers 0 for the data
// port; a start sentence then keeps reception on the configured port instead
// of moving it to the built-in 3021, away from the sensors.
TEST_F(LoggerFaultTest, FailedTokenReadKeepsTheConfiguredDataPort)
{
    constexpr int kPort = 3031;
    ASSERT_TRUE(m_logger.SetToken("THB_DATAPORT", std::to_string(kPort)));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.NativePath("C:\\vsxdata\\kept");
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\kept,before.thb,30,3031\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    std::string before;
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(0, 64), folder + "/before.thb", before, kPort));

    {
        CHeldLock lock(m_logger.NativePath("c:\\temp\\token.lck"));
        ASSERT_TRUE(lock.Held());
        ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\kept,after.thb,30,3031\n\r"));
        ASSERT_TRUE(m_logger.WaitStderrCount("File lock failed. Giving up after 100 tries", 1, 60s));
    }
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNewFile", 1));
    std::string after;
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, 64), folder + "/after.thb", after, kPort));
    EXPECT_EQ(m_logger.StderrCount("Bind to input port 3021"), 0u);
    EXPECT_EQ(dadutest::ReadFile(folder + "/before.thb"), before);
    ExpectCleanExit();
}

// ---------------------------------------------------------------------------
// Input at its limits

TEST_F(LoggerFaultTest, LargestDatagramIsWrittenWholeBetweenSmallOnes)
{
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(0, expected, path));
    // 65507 bytes: the largest UDP payload over IPv4.
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, kLargestPayload), path, expected));
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(2, 1), path, expected));
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(3, kLargestPayload), path, expected));
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    ExpectCleanExit();
}

TEST_F(LoggerFaultTest, FloodOfMalformedSentencesIsDroppedWithTraceLinesAndLoggingGoesOn)
{
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(64, expected, path));
    const long long before = m_logger.ResidentKiB();
    ASSERT_GT(before, 0);

    const std::vector<std::string> malformed = {
        "garbage\n\r",
        "$THVSX",
        "$THVSX,",
        "$THVSX,,178,C:\\x,y.thb,30,3021\n\r",
        "$THVSX,abc,\n\r",
        "$THVSX,99999999999,\n\r",
        "$THVSX,2147483647,\n\r",
        "$THVS,24,\n\r",
        std::string("\0$THVSX,24,\n\r", 13),
        std::string("$THVSX\0,24,\n\r", 13),
        "$thvsx,24,\n\r",
        "$THVSX, ,\n\r",
    };
    const std::string longSentence = "$THVSX,x" + std::string(60000, 'y') + "\n\r";
    for (int i = 0; i < 20000; ++i)
        m_logger.SendCommand(i % 100 == 99 ? longSentence : malformed[static_cast<std::size_t>(i) % malformed.size()]);
    ASSERT_TRUE(DrainCommands()) << "the command queue was not worked through";

    // The lines are spaced out; the first datagram's line comes at once.
    EXPECT_GE(m_logger.StderrCount("Command datagram dropped: no start marker"), 1u);
    EXPECT_EQ(m_logger.StderrCount("Job: JobTerminate"), 0u);
    EXPECT_EQ(m_logger.StderrCount("Job: JobNewFile"), 0u);
    EXPECT_TRUE(m_logger.Running());
    const long long after = m_logger.ResidentKiB();
    EXPECT_LT(after - before, 50 * 1024) << "resident memory grew from " << before << " to " << after << " KiB";

    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(1, 64), path, expected));
    EXPECT_EQ(dadutest::ReadFile(path), expected);
    ExpectCleanExit();
}

TEST_F(LoggerFaultTest, FloodOfForeignDatagramsIsDroppedAndLoggingGoesOn)
{
    constexpr std::size_t kPayload = 64;
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(kPayload, expected, path));
    const long long before = m_logger.ResidentKiB();
    ASSERT_GT(before, 0);

    const std::string thb = Datagram(7, kPayload);
    const std::vector<std::string> foreign = {
        "$THB" + thb.substr(4), "#TH", "", "#thb" + thb.substr(4), "THB#" + thb.substr(4),
        std::string("\0#THB", 5) + thb.substr(4), " #THB", std::string(1400, '#'),
    };
    for (int i = 0; i < 20000; ++i)
        m_logger.SendData(foreign[static_cast<std::size_t>(i) % foreign.size()]);

    // Real datagrams until one is written: every foreign one sent before it
    // has then been taken off the socket.
    uint32_t sequence = 1;
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            m_logger.SendData(Datagram(sequence++, kPayload));
            return dadutest::WaitFor(
                [&] { return CLoggerProcess::FileSize(path) > static_cast<long long>(expected.size()); }, 1s);
        },
        60s))
        << "no datagram logged after the flood";
    EXPECT_TRUE(m_logger.Running());
    const long long after = m_logger.ResidentKiB();
    EXPECT_LT(after - before, 50 * 1024) << "resident memory grew from " << before << " to " << after << " KiB";

    // Only whole real datagrams in the file, in order.
    const uint32_t next = sequence;
    ASSERT_TRUE(m_logger.SendData(Datagram(next, kPayload)));
    ASSERT_TRUE(dadutest::WaitFor([&] {
        const std::string content = dadutest::ReadFile(path);
        return content.size() >= kPayload + kDatagramHeader &&
               content.compare(content.size() - kPayload - kDatagramHeader, kPayload + kDatagramHeader,
                               Datagram(next, kPayload)) == 0;
    })) << "the last datagram was not logged";
    std::string why;
    const std::string content = dadutest::ReadFile(path);
    EXPECT_GE(CountWholeDatagrams(content, kPayload, why), 3) << why;
    EXPECT_EQ(content.compare(0, expected.size(), expected), 0);
    ExpectCleanExit();
}

// ---------------------------------------------------------------------------
// Termination

TEST_F(LoggerFaultTest, SigtermWhileDatagramsStreamInEndsWithStatusZeroAndOnlyWholeDatagrams)
{
    constexpr std::size_t kPayload = 1000;
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(kPayload, expected, path));

    // A sensor that keeps sending until the process has ended.
    uint32_t sequence = 1;
    const SStream stream = StreamDatagrams(
        sequence, kPayload,
        [&] { return CLoggerProcess::FileSize(path) >= static_cast<long long>(50 * (kPayload + kDatagramHeader)); },
        [&] { m_logger.Signal(SIGTERM); }, [&] { return !m_logger.Running(); });
    ASSERT_TRUE(stream.acted) << "the stream was never written";
    ASSERT_TRUE(stream.done) << "the logger did not end";
    const std::optional<int> status = m_logger.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(m_logger.Stdout().find("\nCleaning up after termination by OP system.\n"), std::string::npos);

    std::string why;
    const std::string content = dadutest::ReadFile(path);
    EXPECT_GE(CountWholeDatagrams(content, kPayload, why), 50) << why;
    EXPECT_EQ(content.compare(0, expected.size(), expected), 0) << "the first datagram is not first";
}

}  // namespace
