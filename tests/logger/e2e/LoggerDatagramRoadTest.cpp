// The datagram road of the real logger process under load: datagrams read
// and written in batches stay whole and in order, a stop ends writing at
// once, a write failure inside a batch refuses exactly the datagrams that do
// not fit, a held dispatch thread under a flood keeps memory bounded and every
// datagram is either logged or counted as dropped by the kernel, and the
// closing "Datagrams:" line says so.

#include "CHeldLock.h"
#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

struct SSummary {
    uint64_t received = 0;
    uint64_t logged = 0;
    uint64_t refused = 0;
    uint64_t dropped = 0;
};

class LoggerDatagramRoadTest : public CLoggerProcessTest {
protected:
    /// Ends the process with the terminate sentence and reads its closing
    /// "Datagrams:" line from the standard error stream.
    std::optional<SSummary> TerminateWithSummary()
    {
        const std::optional<int> status = m_logger.Terminate();
        EXPECT_TRUE(status.has_value()) << "the logger did not end on the terminate sentence";
        if (status) {
            EXPECT_EQ(*status, 0);
        }
        const std::string err = m_logger.Stderr();
        std::smatch match;
        if (!std::regex_search(err, match, kSummary))
            return std::nullopt;
        SSummary summary;
        summary.received = std::stoull(match[1]);
        summary.logged = std::stoull(match[2]);
        summary.refused = std::stoull(match[3]);
        summary.dropped = std::stoull(match[4]);
        return summary;
    }
};

/// The datagrams first..first+count-1 of `payloadSize` bytes each, concatenated.
std::string DatagramRun(uint32_t first, uint32_t count, std::size_t payloadSize)
{
    std::string bytes;
    for (uint32_t i = first; i < first + count; ++i)
        bytes += Datagram(i, payloadSize);
    return bytes;
}

TEST_F(LoggerDatagramRoadTest, MixedSizesReadInBatchesAreLoggedWholeAndInOrder)
{
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(100, expected, path));
    const std::size_t before = m_logger.StderrCount("Job: JobLog");

    // Stopped, the process lets every datagram wait in its socket, so they
    // are read in full batches when it continues.
    constexpr uint32_t kCount = 150;
    const std::size_t payloads[] = {44, 1380, kLargestPayload, 0, 8172, 3};
    m_logger.Signal(SIGSTOP);
    for (uint32_t i = 1; i <= kCount; ++i) {
        const std::string datagram = Datagram(i, payloads[i % 6]);
        EXPECT_TRUE(m_logger.SendData(datagram));
        expected += datagram;
    }
    m_logger.Signal(SIGCONT);

    const long long size = static_cast<long long>(expected.size());
    ASSERT_TRUE(dadutest::WaitFor([&] { return CLoggerProcess::FileSize(path) == size; }, 60s))
        << path << " has " << CLoggerProcess::FileSize(path) << " bytes, expected " << size;
    EXPECT_TRUE(dadutest::ReadFile(path) == expected) << "the file is not the datagrams in order";
    EXPECT_LT(m_logger.StderrCount("Job: JobLog") - before, kCount) << "no datagrams were taken together";

    const std::optional<SSummary> summary = TerminateWithSummary();
    ASSERT_TRUE(summary.has_value()) << "no Datagrams line";
    EXPECT_EQ(summary->received, kCount + 1);
    EXPECT_EQ(summary->logged, kCount + 1);
    EXPECT_EQ(summary->refused, 0u);
    EXPECT_EQ(summary->dropped, 0u);
    EXPECT_EQ(dadutest::ReadFile(path), expected);
}

TEST_F(LoggerDatagramRoadTest, StopWhileDatagramsStreamInEndsWritingAtOnce)
{
    constexpr std::size_t kPayload = 500;
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(kPayload, expected, path));

    // A sensor that keeps sending; the stop goes out in the middle of it.
    uint32_t sequence = 1;
    const SStream stream = StreamDatagrams(
        sequence, kPayload, [&] { return sequence > 200; },
        [&] { EXPECT_TRUE(m_logger.SendCommand("$THVSX,179\n\r")); },
        [&] { return m_logger.StderrCount("Job: JobStopLogging") > 0 || sequence > 200000; });
    ASSERT_TRUE(stream.done && m_logger.StderrCount("Job: JobStopLogging") == 1) << "the stop was not taken";
    const uint32_t firstAfterStop = sequence;
    for (int i = 0; i < 100; ++i)
        m_logger.SendData(Datagram(sequence++, kPayload));

    // A new start into another folder, then a marker datagram: once the
    // marker is in the new file, every datagram sent before it has been taken.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\after,after.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    const std::string marker = Datagram(0xfffffff0u, kPayload);
    const std::string after = m_logger.NativePath("C:\\vsxdata\\after") + "/after.thb";
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            m_logger.SendData(marker);
            return dadutest::WaitFor(
                [&] {
                    const std::string content = dadutest::ReadFile(after);
                    return content.size() >= marker.size() &&
                           content.compare(content.size() - marker.size(), marker.size(), marker) == 0;
                },
                1s);
        },
        60s))
        << "the marker never reached the new file";

    const std::string content = dadutest::ReadFile(path);
    const std::size_t whole = content.size() / (kPayload + kDatagramHeader);
    ASSERT_EQ(content.size() % (kPayload + kDatagramHeader), 0u) << "a partial datagram in the stopped file";
    EXPECT_TRUE(content == DatagramRun(0, static_cast<uint32_t>(whole), kPayload)) << "the stopped file is not 0.." << whole;
    // Datagrams 0 to firstAfterStop - 1 went out before the stop was seen
    // taken, so any of them may be in the file; none sent after it.
    EXPECT_LE(whole, firstAfterStop) << "a datagram sent after the stop was taken was written";
    EXPECT_EQ(m_logger.StderrCount("Job: JobStopLogging"), 1u);
}

TEST_F(LoggerDatagramRoadTest, WriteFailureInsideABatchRefusesOnlyTheDatagramsThatDoNotFit)
{
    // Every file of the process is capped; the log file reaches the cap long
    // before the trace file does.
    constexpr long long kCap = 400000;
    constexpr std::size_t kPayload = 30000;
    m_logger.SetFileSizeLimit(kCap);
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(kPayload, expected, path));

    // 13 datagrams fit under the cap; 1..19 wait in the socket and are read
    // together, so the cap falls inside a batch.
    m_logger.Signal(SIGSTOP);
    for (uint32_t i = 1; i < 20; ++i)
        ASSERT_TRUE(m_logger.SendData(Datagram(i, kPayload)));
    m_logger.Signal(SIGCONT);
    expected += DatagramRun(1, 12, kPayload);
    ASSERT_TRUE(m_logger.WaitStderrCount(kWriteError, 7)) << "not every refused datagram has its line";
    EXPECT_EQ(m_logger.StderrCount(kWriteError + "C:\\vsxdata\\common\\thbinary\\"), 7u);
    EXPECT_TRUE(dadutest::ReadFile(path) == expected) << "the file is not the 13 datagrams that fit";

    // Writing resumes right after the last whole datagram.
    ASSERT_TRUE(m_logger.ChangeFileSizeLimit(-1));
    for (uint32_t i = 20; i < 23; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, kPayload), path, expected));
    EXPECT_EQ(m_logger.StderrCount(kWriteError), 7u);

    const std::optional<SSummary> summary = TerminateWithSummary();
    ASSERT_TRUE(summary.has_value()) << "no Datagrams line";
    EXPECT_NE(m_logger.Stderr().find(
                  "\nDatagrams: received 23, logged 16, refused by the file 7, dropped by the kernel 0\n"),
              std::string::npos);
    EXPECT_EQ(dadutest::ReadFile(path), expected);
}

TEST_F(LoggerDatagramRoadTest, FloodWhileTheDispatchThreadIsHeldKeepsMemoryBoundedAndCountsEveryDatagram)
{
    constexpr std::size_t kPayload = 1400 - kDatagramHeader;  // 1400-byte datagrams
    constexpr uint32_t kFlood = 60000;      // 84 MB, far above the mark below
    constexpr long long kHighWater = 2000000;
    m_logger.SetEnvironment("DADU_QUEUE_HIGH_WATER", std::to_string(kHighWater));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    std::string first;
    const std::string firstPath = OpenWith(Datagram(0, kPayload), m_logger.DefaultLogDir(), first);
    ASSERT_FALSE(firstPath.empty()) << "no log file";
    const long long idle = m_logger.ResidentKiB();

    // The new start sentence's job waits for the token lock: the dispatch
    // thread is held while the flood arrives.
    CHeldLock lock(m_logger.NativePath("c:\\temp\\token.lck"));
    ASSERT_TRUE(lock.Held());
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\flood,flood.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNewFile", 1));
    uint64_t sent = 1;
    for (uint32_t i = 1; i <= kFlood; ++i)
        sent += m_logger.SendData(Datagram(i, kPayload)) ? 1 : 0;
    const long long heldPeak = m_logger.PeakResidentKiB();
    lock.Release();

    // Once a marker is in the new file, everything sent before it is taken
    // (logged, or dropped by the kernel while the buffer was full).
    const std::string flood = m_logger.NativePath("C:\\vsxdata\\flood") + "/flood.thb";
    uint32_t marker = kFlood + 1;
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            const std::string datagram = Datagram(marker++, kPayload);
            sent += m_logger.SendData(datagram) ? 1 : 0;
            return dadutest::WaitFor(
                [&] {
                    const long long size = CLoggerProcess::FileSize(flood);
                    const std::string content = size > 0 ? dadutest::ReadFile(flood) : std::string();
                    return content.size() >= datagram.size() &&
                           content.compare(content.size() - datagram.size(), datagram.size(), datagram) == 0;
                },
                1s);
        },
        60s))
        << "the flood was never worked through";
    const long long peak = m_logger.PeakResidentKiB();

    const std::optional<SSummary> summary = TerminateWithSummary();
    ASSERT_TRUE(summary.has_value()) << "no Datagrams line";
    EXPECT_EQ(summary->logged + summary->dropped, sent) << "a datagram was neither logged nor counted as dropped";
    EXPECT_EQ(summary->received, summary->logged);
    EXPECT_EQ(summary->refused, 0u);
    if (summary->dropped > 0) {
        EXPECT_GE(m_logger.StderrCount("WARNING: Datagrams dropped by the kernel so far: "), 1u);
    }

    // The files hold exactly the logged datagrams, whole and in order.
    const std::string content = dadutest::ReadFile(flood);
    ASSERT_EQ(content.size() % (kPayload + kDatagramHeader), 0u) << "a partial datagram in the file";
    std::size_t inFiles = 1;
    long long previous = 0;
    for (std::size_t at = 0; at < content.size(); at += kPayload + kDatagramHeader, ++inFiles) {
        const auto sequence = static_cast<uint32_t>(dadutest::SequenceOf(content.data() + at));
        ASSERT_TRUE(content.compare(at, kPayload + kDatagramHeader, Datagram(sequence, kPayload)) == 0)
            << "bytes at offset " << at << " are not one whole datagram";
        ASSERT_GT(static_cast<long long>(sequence), previous) << "out of order at offset " << at;
        previous = sequence;
    }
    EXPECT_EQ(inFiles, summary->logged);
    EXPECT_EQ(dadutest::ReadFile(firstPath), first);

    // The queue stayed near its mark: far below the 84 MB that were sent. A
    // sanitizer's allocator keeps freed memory in quarantine and shadow, so
    // resident memory says nothing about the queue there.
    if (!kSanitizerBuild) {
        EXPECT_LT(heldPeak - idle, 32 * 1024) << "KiB above idle while held";
        EXPECT_LT(peak - idle, 32 * 1024) << "KiB above idle";
    }
}

TEST_F(LoggerDatagramRoadTest, InvalidHighWaterMarkKeepsTheDefaultWithOneLine)
{
    m_logger.SetEnvironment("DADU_QUEUE_HIGH_WATER", "64M");
    std::string expected;
    std::string path;
    ASSERT_NO_FATAL_FAILURE(StartLogging(100, expected, path));
    EXPECT_EQ(m_logger.StderrCount("DADUdazav: DADU_QUEUE_HIGH_WATER \"64M\" is not a number of bytes; "
                                   "using 67108864\n"),
              1u);
    const std::optional<SSummary> summary = TerminateWithSummary();
    ASSERT_TRUE(summary.has_value()) << "no Datagrams line";
    EXPECT_EQ(summary->logged, 1u);
}

}  // namespace

