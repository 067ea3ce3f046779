#pragma once
// Every interval, the live figures go to the metrics file (when one is set)
// and to the service manager's status line (when it listens), from a thread
// of their own: a slow file system holds the figures back, never the
// datagrams. Neither a timer nor a signal of the machine is involved.
// Thread affinity: Start, Stop and WriteMetrics on the owner's thread (the
// main thread), WriteMetrics only while the reporter thread does not run;
// the reader runs on the reporter thread.

#include "CLiveFigures.h"
#include "CMetricsFile.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CFiguresReporter {
public:
    static constexpr const char* kFileVariable = "DADU_METRICS_FILE";
    static constexpr const char* kIntervalVariable = "DADU_METRICS_INTERVAL";
    static constexpr std::chrono::milliseconds kDefaultInterval{10000};

    using Reader = std::function<CLiveFigures::SReading()>;

    /// metricsPath: empty for no file. notify: send the status line.
    CFiguresReporter(std::string metricsPath, std::chrono::milliseconds interval, bool notify, Reader read);
    /// Stop().
    ~CFiguresReporter();

    CFiguresReporter(const CFiguresReporter&) = delete;
    CFiguresReporter& operator=(const CFiguresReporter&) = delete;

    /// Starts the thread, which reports at once and then every interval;
    /// nothing when there is neither a file nor a status line to keep.
    void Start();
    /// Ends the thread after the report it may be writing.
    void Stop();
    /// Writes the metrics file now (nothing without one): the figures at
    /// the end, once the thread has stopped.
    void WriteMetrics(const CLiveFigures::SReading& reading);

    bool HasMetricsFile() const { return m_file != nullptr; }
    std::chrono::milliseconds Interval() const { return m_interval; }

    /// One short line: "logging: received R, logged L, refused F, kernel
    /// drops K, waiting W; last datagram S s ago; N MiB free".
    static std::string StatusLine(const CLiveFigures::SReading& reading);
    /// Seconds as a plain decimal number with at most three decimals,
    /// from 0.01 to 86400; false for anything else.
    [[nodiscard]] static bool ParseInterval(const char* text, std::chrono::milliseconds& interval);
    /// The interval from DADU_METRICS_INTERVAL, or the default when it is
    /// unset; an invalid value keeps the default and sets `complaint`.
    static std::chrono::milliseconds IntervalFromEnvironment(std::string& complaint);

private:
    void Run();
    void Report();

    const std::unique_ptr<CMetricsFile> m_file;
    const std::chrono::milliseconds m_interval;
    const bool m_notify;
    const Reader m_read;
    /// A failure is told once, until the file can be written again.
    bool m_failing = false;
    /// A report that threw is told once, until one succeeds (reporter thread).
    bool m_reportFailed = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
