// The live figures of the real process: the metrics file while datagrams
// stream and at the end, what a reader of it can see, and the service
// manager's notify protocol with its watchdog.

#include "CHeldLock.h"
#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "CNotifyListener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using dadutest::CNotifyListener;

/// Families in every metrics file, each with one HELP and one TYPE line.
constexpr std::size_t kFamilies = 13;
/// The last line of every complete metrics file while the logger logs.
const std::string kLastSampleLogging = "dadudazav_logging_state{state=\"logging\"} 1\n";

/// One metrics file as a reader finds it.
struct SMetrics {
    std::string text;
    std::map<std::string, double> samples;  ///< name with labels -> value
    std::size_t helpLines = 0;
    std::size_t typeLines = 0;

    /// Every family is there and the file ends where the last one ends.
    bool Complete() const
    {
        return helpLines == kFamilies && typeLines == kFamilies && !text.empty() && text.back() == '\n' &&
               samples.count("dadudazav_logging_state{state=\"logging\"}") == 1;
    }
    uint64_t Get(const std::string& name) const
    {
        const auto found = samples.find(name);
        return found == samples.end() ? UINT64_MAX : static_cast<uint64_t>(found->second);
    }
};

SMetrics ParseMetrics(const std::string& text)
{
    SMetrics metrics;
    metrics.text = text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# HELP dadudazav_", 0) == 0) {
            ++metrics.helpLines;
        } else if (line.rfind("# TYPE dadudazav_", 0) == 0) {
            ++metrics.typeLines;
        } else if (!line.empty() && line[0] != '#') {
            const std::string::size_type blank = line.rfind(' ');
            if (blank != std::string::npos)
                metrics.samples[line.substr(0, blank)] = std::strtod(line.c_str() + blank + 1, nullptr);
        }
    }
    return metrics;
}

bool HavePromtool()
{
    return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

/// promtool's complaint about a metrics file; empty when it accepts it.
std::string PromtoolComplaint(const std::string& text, const std::string& folder)
{
    const std::string file = folder + "/check.prom";
    dadutest::WriteFile(file, text);
    const int status = std::system(("promtool check metrics < '" + file + "' > '" + file + ".out' 2>&1").c_str());
    return status == 0 ? std::string() : dadutest::ReadFile(file + ".out") + "\n" + text;
}

/// The lines of a run's standard error stream from the trace's first line
/// on, sorted (a multiset). Before it, the first run of a system builds
/// its token file.
std::vector<std::string> SortedTraceLines(const std::string& text)
{
    std::vector<std::string> lines;
    const std::string::size_type start = text.find("DATABASE INFO: ");
    std::istringstream in(start == std::string::npos ? std::string() : text.substr(start));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class LoggerMonitoringTest : public CLoggerProcessTest {
protected:
    /// The default system's DADU_METRICS_FILE.
    std::string MetricsPath() const { return m_logger.SystemDir() + "/metrics/dadudazav.prom"; }

    /// Summary line of the run that ended: received, logged, refused, kernel.
    std::vector<uint64_t> SummaryFigures() const
    {
        const std::string err = m_logger.Stderr();
        std::smatch match;
        if (!std::regex_search(err, match, kSummary))
            return {};
        return {std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]), std::stoull(match[4])};
    }

    static std::vector<uint64_t> Figures(const SMetrics& metrics)
    {
        return {metrics.Get("dadudazav_datagrams_received_total"), metrics.Get("dadudazav_datagrams_logged_total"),
                metrics.Get("dadudazav_datagrams_refused_total"),
                metrics.Get("dadudazav_datagrams_kernel_dropped_total")};
    }

    /// Bytes of every log file in the default log folder.
    uint64_t LoggedFileBytes() const
    {
        uint64_t bytes = 0;
        for (const std::string& name : CLoggerProcess::ListFiles(m_logger.DefaultLogDir()))
            bytes += static_cast<uint64_t>(CLoggerProcess::FileSize(m_logger.DefaultLogDir() + "/" + name));
        return bytes;
    }
};

}  // namespace

TEST_F(LoggerMonitoringTest, MetricsReadWhileDatagramsStreamAgreeWithTheShutdownLineAtTheEnd)
{
    m_logger.SetEnvironment("DADU_METRICS_INTERVAL", "0.2");
    ASSERT_NO_FATAL_FAILURE(StartReady());
    dadutest::CTempDir scratch("metrics-check");

    uint32_t sequence = 0;
    uint64_t sent = 0;
    std::vector<SMetrics> reads;
    std::string lastText;
    const auto loggingWithData = [](const SMetrics& m) {
        return m.Complete() && m.Get("dadudazav_datagrams_logged_total") > 0 &&
               m.samples.at("dadudazav_logging_state{state=\"logging\"}") == 1;
    };
    // A sensor streams until five different files have shown it being logged.
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            for (int i = 0; i < 20; ++i)
                sent += m_logger.SendData(Datagram(sequence++, 200)) ? 1 : 0;
            const std::string text = dadutest::ReadFile(MetricsPath());
            if (text.empty() || text == lastText)
                return false;
            lastText = text;
            reads.push_back(ParseMetrics(text));
            return std::count_if(reads.begin(), reads.end(), loggingWithData) >= 5;
        },
        60s))
        << "the metrics file did not show the stream being logged; reads: " << reads.size();

    for (std::size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].text);
        ASSERT_TRUE(reads[i].Complete());
        const std::vector<uint64_t> now = Figures(reads[i]);
        EXPECT_LE(now[1] + now[2], now[0]) << "logged and refused are datagrams received";
        if (i > 0) {
            const std::vector<uint64_t> before = Figures(reads[i - 1]);
            for (std::size_t k = 0; k < now.size(); ++k)
                EXPECT_GE(now[k], before[k]) << "a counter went back";
        }
    }
    const SMetrics& streaming = *std::find_if(reads.rbegin(), reads.rend(), loggingWithData);
    EXPECT_NE(streaming.text.find("dadudazav_log_file_info{path=\"C:\\\\vsxdata\\\\common\\\\thbinary\\\\"),
              std::string::npos);
    EXPECT_GT(streaming.Get("dadudazav_log_file_size_bytes"), 0u);
    EXPECT_GT(streaming.Get("dadudazav_log_folder_free_bytes"), 0u);
    EXPECT_LT(streaming.samples.at("dadudazav_last_datagram_age_seconds"), 60.0);
    // The open file is synced every second while data flows (no sample
    // before the first sync).
    if (streaming.samples.count("dadudazav_last_sync_age_seconds") == 1) {
        EXPECT_LT(streaming.samples.at("dadudazav_last_sync_age_seconds"), 60.0);
    }

    // Everything sent is taken before the end, so the last figures are final.
    ASSERT_TRUE(dadutest::WaitFor([&] {
        const std::vector<uint64_t> f = Figures(ParseMetrics(dadutest::ReadFile(MetricsPath())));
        return f[0] + f[3] == sent && f[1] + f[2] == f[0];
    })) << "sent " << sent << "\n" << dadutest::ReadFile(MetricsPath());

    const std::optional<int> status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    const std::vector<uint64_t> summary = SummaryFigures();
    ASSERT_EQ(summary.size(), 4u) << "no shutdown line";
    const SMetrics last = ParseMetrics(dadutest::ReadFile(MetricsPath()));
    ASSERT_TRUE(last.text.find("dadudazav_logging_state{state=\"not_logging\"} 1\n") != std::string::npos)
        << last.text;
    EXPECT_EQ(Figures(last), summary) << last.text;
    EXPECT_EQ(last.Get("dadudazav_logged_bytes_total"), LoggedFileBytes());
    EXPECT_EQ(last.Get("dadudazav_waiting_datagrams"), 0u);

    if (!HavePromtool())
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed; scripts/install-deps.sh installs it";
    EXPECT_EQ(PromtoolComplaint(streaming.text, scratch.Path()), "");
    EXPECT_EQ(PromtoolComplaint(last.text, scratch.Path()), "");
}

TEST_F(LoggerMonitoringTest, AReaderPollingTheMetricsFileNeverSeesAPartOfOne)
{
    // A new file every 10 ms while a sensor streams.
    m_logger.SetEnvironment("DADU_METRICS_INTERVAL", "0.01");
    ASSERT_NO_FATAL_FAILURE(StartReady());
    uint32_t sequence = 0;
    ASSERT_TRUE(dadutest::WaitFor([&] {
        m_logger.SendData(Datagram(sequence++, 100));
        return dadutest::ReadFile(MetricsPath()).find(kLastSampleLogging) != std::string::npos;
    }));

    std::set<std::string> complete;
    std::size_t reads = 0;
    std::vector<std::string> partial;
    std::set<std::string> otherNames;
    const bool enough = dadutest::WaitFor(
        [&] {
            for (int i = 0; i < 5; ++i)
                m_logger.SendData(Datagram(sequence++, 100));
            for (int i = 0; i < 50; ++i) {
                const std::string text = dadutest::ReadFile(MetricsPath());
                ++reads;
                const SMetrics metrics = ParseMetrics(text);
                if (metrics.Complete() && text.size() >= kLastSampleLogging.size() &&
                    text.compare(text.size() - kLastSampleLogging.size(), kLastSampleLogging.size(),
                                 kLastSampleLogging) == 0)
                    complete.insert(text);
                else if (partial.size() < 3)
                    partial.push_back(text);
            }
            // The collector reads every "*.prom" of the folder: only the file itself.
            for (const std::string& name : CLoggerProcess::ListFiles(m_logger.SystemDir() + "/metrics"))
                if (name != "dadudazav.prom" && name.size() >= 5 && name.compare(name.size() - 5, 5, ".prom") == 0)
                    otherNames.insert(name);
            return complete.size() >= 200;
        },
        60s);
    EXPECT_TRUE(enough) << complete.size() << " different files in " << reads << " reads";
    EXPECT_TRUE(partial.empty()) << partial.size() << " partial reads, the first:\n" << partial.front();
    EXPECT_TRUE(otherNames.empty()) << *otherNames.begin();
}

TEST_F(LoggerMonitoringTest, NotifySocketHearsReadyOnceBothPortsAreBoundThenStatusAndStoppingAtShutdown)
{
    CNotifyListener notify;
    ASSERT_TRUE(notify.Bound());
    m_logger.SetEnvironment("NOTIFY_SOCKET", notify.Path());
    m_logger.UnsetEnvironment("WATCHDOG_USEC");
    m_logger.SetEnvironment("DADU_METRICS_INTERVAL", "0.2");
    ASSERT_NO_FATAL_FAILURE(Start());

    ASSERT_TRUE(notify.WaitCount("READY=1", 1)) << m_logger.Stderr();
    EXPECT_TRUE(m_logger.HoldsUdpPort(dadue2e::kDataPort)) << "READY before the data port was bound";
    EXPECT_TRUE(m_logger.HoldsUdpPort(dadue2e::kCommandPort)) << "READY before the command port was bound";
    EXPECT_EQ(notify.Messages().front().text, "READY=1") << "the first message";

    ASSERT_TRUE(m_logger.WaitReady());
    for (uint32_t i = 0; i < 7; ++i)
        ASSERT_TRUE(m_logger.SendData(Datagram(i, 64)));
    const std::regex seven("STATUS=logging: received 7, logged 7, refused 0, kernel drops 0, waiting 0; "
                           "last datagram [0-9]+ s ago(; [0-9]+ MiB free)?");
    ASSERT_TRUE(dadutest::WaitFor([&] {
        for (const auto& message : notify.With("STATUS="))
            if (std::regex_match(message.text, seven))
                return true;
        return false;
    })) << (notify.With("STATUS=").empty() ? std::string("no STATUS") : notify.With("STATUS=").back().text);
    EXPECT_EQ(notify.Count("STOPPING=1"), 0u);
    EXPECT_EQ(notify.Count("WATCHDOG=1"), 0u) << "no watchdog was asked for";

    const std::size_t before = notify.Messages().size();
    const std::optional<int> status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    ASSERT_TRUE(notify.WaitCount("STOPPING=1", 1));
    const auto messages = notify.Messages();
    const auto stopping = std::find_if(messages.begin(), messages.end(),
                                       [](const CNotifyListener::SMessage& m) { return m.text == "STOPPING=1"; });
    EXPECT_GE(static_cast<std::size_t>(stopping - messages.begin()), before) << "STOPPING before shutdown";
    EXPECT_EQ(notify.Count("READY=1"), 1u);
}

TEST_F(LoggerMonitoringTest, WatchdogPingsGoOnWhileIdleStopWhileTheDispatchThreadIsHeldAndComeBack)
{
    CNotifyListener notify;
    ASSERT_TRUE(notify.Bound());
    ASSERT_TRUE(m_logger.SetLoggingSelected(false));
    m_logger.SetEnvironment("NOTIFY_SOCKET", notify.Path());
    // A ping at least every half second.
    m_logger.SetEnvironment("WATCHDOG_USEC", "1000000");
    ASSERT_NO_FATAL_FAILURE(StartReady());
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobWaitLogging", 1));

    // Idle in WAIT_LOGGING: no timer runs, the pings go on.
    const std::size_t idle = notify.Count("WATCHDOG=1");
    ASSERT_TRUE(notify.WaitCount("WATCHDOG=1", idle + 4)) << "no pings while idle";

    // The start sentence's job waits about 10 s for the token lock.
    CHeldLock lock(m_logger.NativePath("c:\\temp\\token.lck"));
    ASSERT_TRUE(lock.Held());
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\held,held.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 1));
    // The dispatch thread wrote that line after its last ping, which is on
    // the socket by then: from here on it sends none until the job ends.
    const std::size_t held = notify.Count("WATCHDOG=1");
    // A window well inside the job's 10 s wait, six ping periods long.
    std::this_thread::sleep_for(1500ms);
    const std::size_t afterWindow = notify.Count("WATCHDOG=1");
    const bool stillHeld = m_logger.StderrCount("T+:  NEW_FILE_TIMEOUT") == 0;
    lock.Release();
    ASSERT_TRUE(stillHeld) << "the job ended within the window: the machine is too slow for this check";
    EXPECT_EQ(afterWindow, held) << "pings while the dispatch thread was held";

    ASSERT_TRUE(m_logger.WaitStderrCount("T+:  NEW_FILE_TIMEOUT", 1)) << "the job did not end";
    EXPECT_TRUE(notify.WaitCount("WATCHDOG=1", held + 4)) << "the pings did not come back";
}

TEST_F(LoggerMonitoringTest, AnIdleTraceIsTheSameWithAndWithoutTheNotifySocket)
{
    ASSERT_TRUE(m_logger.SetLoggingSelected(false));
    m_logger.UnsetEnvironment("NOTIFY_SOCKET");
    m_logger.UnsetEnvironment("WATCHDOG_USEC");
    m_logger.SetEnvironment("DADU_METRICS_INTERVAL", "0.1");

    // Idle in WAIT_LOGGING for the time twenty wake-ups take, then ends.
    const auto idleRun = [&](CNotifyListener* notify) {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobWaitLogging", 1));
        if (notify) {
            ASSERT_TRUE(notify->WaitCount("WATCHDOG=1", 20));
            ASSERT_TRUE(notify->WaitCount("STATUS=", 3));
        } else {
            std::this_thread::sleep_for(3s);
        }
        const std::optional<int> status = m_logger.Terminate();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
    };

    ASSERT_NO_FATAL_FAILURE(idleRun(nullptr));
    const std::string without = m_logger.Stderr();

    CNotifyListener notify;
    ASSERT_TRUE(notify.Bound());
    m_logger.SetEnvironment("NOTIFY_SOCKET", notify.Path());
    // A wake-up every 100 ms.
    m_logger.SetEnvironment("WATCHDOG_USEC", "400000");
    ASSERT_NO_FATAL_FAILURE(idleRun(&notify));
    const std::string with = m_logger.Stderr();

    ASSERT_GT(SortedTraceLines(without).size(), 20u) << without;
    EXPECT_EQ(SortedTraceLines(with), SortedTraceLines(without)) << "without:\n" << without << "\nwith:\n" << with;
}
