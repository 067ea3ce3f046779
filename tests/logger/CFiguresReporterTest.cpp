// The figures' reports: the interval setting, the status line, the reports
// of the reporter thread and the free-space reading.

#include "CFiguresReporter.h"
#include "CLiveFigures.h"
#include "CNotifyListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

using namespace std::chrono_literals;

// Each case gives a text, whether ParseInterval accepts it and, if it does, the interval in
// milliseconds. The accepted texts are plain digits with at most two decimals, from 0.01 to 86400
// seconds, so "2.25" gives 2250 ms. Texts are refused for a third decimal, zero, more than a day,
// a sign, a unit, a bare leading or trailing point, a leading space, or an overlong number.
TEST(CFiguresReporter, IntervalIsAPlainNumberOfSeconds)
{
    struct Case {
        const char* text;
        bool valid;
        long long milliseconds;
    };
    const Case cases[] = {
        {"10", true, 10000},   {"1", true, 1000},         {"0.5", true, 500},  {"2.25", true, 2250},
        {"0.01", true, 10},    {"86400", true, 86400000}, {"0.009", false, 0}, {"0", false, 0},
        {"86401", false, 0},   {"1.2345", false, 0},      {"", false, 0},      {"-1", false, 0},
        {"10s", false, 0},     {".5", false, 0},          {"5.", false, 0},    {" 5", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // The interval starts at -1, which no accepted case expects, so a case that passes must
        // have written it.
        std::chrono::milliseconds interval{-1};
        EXPECT_EQ(CFiguresReporter::ParseInterval(c.text, interval), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(interval.count(), c.milliseconds) << c.text;
        }
    }
}

TEST(CFiguresReporter, AnInvalidIntervalKeepsTheDefaultWithOneLine)
{
    std::string complaint;
    {
        // The inner block restores the variable before it is set to "ten". The first call
        // therefore sees no setting, returns 10 s and leaves the complaint empty.
        dadutest::CScopedEnv unset(CFiguresReporter::kIntervalVariable, nullptr);
        EXPECT_EQ(CFiguresReporter::IntervalFromEnvironment(complaint), 10s);
        EXPECT_EQ(complaint, "");
    }
    // A value that is not a number still gives 10 s. The complaint then holds one line naming the
    // variable, the refused text, the accepted range and the value used instead.
    dadutest::CScopedEnv wrong(CFiguresReporter::kIntervalVariable, "ten");
    EXPECT_EQ(CFiguresReporter::IntervalFromEnvironment(complaint), 10s);
    EXPECT_EQ(complaint, "DADUdazav: DADU_METRICS_INTERVAL \"ten\" is not a number of seconds from 0.01 to 86400; "
                         "using 10");
}

TEST(CFiguresReporter, StatusLineIsOneShortLine)
{
    CLiveFigures::SReading reading;
    reading.received = 12;
    reading.logged = 10;
    reading.refused = 1;
    reading.kernelDrops = 0;
    reading.waitingDatagrams = 1;
    reading.secondsSinceLastDatagram = 3.4;
    reading.logging = CLiveFigures::Logging::On;
    // freeBytes is optional. 3 GiB is shown as 3072 MiB, and the 3.4 seconds appear as "3 s", so
    // the line carries no fraction.
    reading.freeBytes = 3ull * 1024 * 1024 * 1024;
    EXPECT_EQ(CFiguresReporter::StatusLine(reading),
              "logging: received 12, logged 10, refused 1, kernel drops 0, waiting 1; last datagram 3 s ago; "
              "3072 MiB free");
    // With freeBytes empty, the free-space part is dropped. The leading word follows the logging
    // state.
    reading.freeBytes.reset();
    reading.logging = CLiveFigures::Logging::Preparing;
    EXPECT_EQ(CFiguresReporter::StatusLine(reading),
              "preparing: received 12, logged 10, refused 1, kernel drops 0, waiting 1; last datagram 3 s ago");
}

TEST(CFiguresReporter, ReportsAtOnceAndEveryIntervalToTheFileAndTheStatusLine)
{
    dadutest::CNotifyListener listener;
    ASSERT_TRUE(listener.Bound());
    dadutest::CScopedEnv socket("NOTIFY_SOCKET", listener.Path().c_str());
    dadutest::CTempDir folder("metrics");
    std::atomic<uint64_t> received{0};
    // The reader counts each call, so `received` shows how many readings the reporter has taken.
    CFiguresReporter reporter(folder.Join("dadudazav.prom"), 50ms, true, [&] {
        CLiveFigures::SReading reading;
        reading.received = ++received;
        return reading;
    });
    reporter.Start();
    // NOTIFY_SOCKET points at the listener, so the status lines arrive there. Three of them prove
    // that the thread has reported more than once.
    ASSERT_TRUE(listener.WaitCount("STATUS=", 3));
    reporter.Stop();
    // This snapshot is taken after Stop. It is compared again at the end to show that the thread
    // took no further readings.
    const uint64_t reads = received;
    EXPECT_GE(reads, 3u);
    EXPECT_NE(dadutest::ReadFile(folder.Join("dadudazav.prom")).find("dadudazav_datagrams_received_total "),
              std::string::npos);

    // After Stop, only the owner writes: the figures at the end.
    CLiveFigures::SReading last;
    last.received = 777;
    // WriteMetrics is given the reading directly, so it writes 777 without calling the reader.
    reporter.WriteMetrics(last);
    EXPECT_NE(dadutest::ReadFile(folder.Join("dadudazav.prom")).find("dadudazav_datagrams_received_total 777\n"),
              std::string::npos);
    EXPECT_EQ(received, reads) << "the thread has ended";
}

TEST(CFiguresReporter, NoThreadWithoutAFileOrAStatusLine)
{
    std::atomic<int> reads{0};
    // With an empty path and false, no thread runs, so neither Start nor WriteMetrics nor Stop
    // calls the reader.
    CFiguresReporter reporter("", 10ms, false, [&] {
        ++reads;
        return CLiveFigures::SReading();
    });
    reporter.Start();
    reporter.WriteMetrics(CLiveFigures::SReading());
    reporter.Stop();
    EXPECT_EQ(reads, 0);
    EXPECT_FALSE(reporter.HasMetricsFile());
}

TEST(CLiveFigures, FreeBytesAskTheNearestExistingFolder)
{
    dadutest::CTempDir folder("figures");
    // For a path that does not exist yet, FreeBytes walks up to the nearest existing folder. A
    // relative path works the same way, while an empty path gives no value.
    const auto here = CLiveFigures::FreeBytes(folder.Path());
    ASSERT_TRUE(here.has_value());
    EXPECT_GT(*here, 0u);
    // Not made yet: its parent's file system.
    EXPECT_TRUE(CLiveFigures::FreeBytes(folder.Join("not/yet/made/")).has_value());
    EXPECT_TRUE(CLiveFigures::FreeBytes("relative/not/made").has_value());
    EXPECT_FALSE(CLiveFigures::FreeBytes("").has_value());
}
