/*
 * Runs a thread that, each interval, takes a reading from the given function. It writes the
 * reading to a metrics file when a path was given, and sends a status line to the service notifier
 * when notify is set. Start launches the thread only when one of those is wanted, and Stop (also
 * run by the destructor) sets the flag under the mutex, wakes the wait and joins. Write and report
 * failures go to stderr once, until a success. ParseInterval and IntervalFromEnvironment choose
 * the interval from an environment variable.
 */
#include "CFiguresReporter.h"

#include "CServiceNotifier.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

CFiguresReporter::CFiguresReporter(std::string metricsPath, std::chrono::milliseconds interval, bool notify,
                                   Reader read)
    : m_file(metricsPath.empty() ? nullptr : std::make_unique<CMetricsFile>(std::move(metricsPath))),
      m_interval(interval),
      m_notify(notify),
      m_read(std::move(read))
{
}

CFiguresReporter::~CFiguresReporter()
{
    Stop();
}

void CFiguresReporter::Start()
{
    // Resetting m_stop under the mutex lets a Start after a Stop run again.
    if ((!m_file && !m_notify) || m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread(&CFiguresReporter::Run, this);
}

void CFiguresReporter::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CFiguresReporter::Run()
{
    // The first report is made at once, before any wait.
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // Unlocked while reporting, so a slow report never holds Stop back on the mutex.
        lock.unlock();
        // Nothing thrown may leave the thread: a report that fails (no
        // memory for the reading) is told once, and the next one tries again.
        try {
            Report();
            m_reportFailed = false;
        } catch (const std::exception& error) {
            if (!m_reportFailed)
                std::fprintf(stderr, "DADUdazav: the figures are not reported: %s.\n", error.what());
            m_reportFailed = true;
        }
        lock.lock();
        // A report that took longer than the interval does not make the
        // next ones come in a burst.
        next = std::max(next + m_interval, std::chrono::steady_clock::now());
        // Example with a 10 s interval: a report started at t and taking 25 s makes next t+25, so
        // the wait ends at once. The following report is then due 10 s after that.
        m_wake.wait_until(lock, next, [this] { return m_stop; });
    }
}

void CFiguresReporter::Report()
{
    const CLiveFigures::SReading reading = m_read();
    WriteMetrics(reading);
    if (m_notify)
        CServiceNotifier::Status(StatusLine(reading));
}

void CFiguresReporter::WriteMetrics(const CLiveFigures::SReading& reading)
{
    if (!m_file)
        return;
    std::string error;
    if (m_file->Write(reading, error)) {
        // m_failing is touched only by the reporting thread, so it needs no lock.
        if (m_failing)
            std::fprintf(stderr, "DADUdazav: the metrics file %s is written again.\n", m_file->Path().c_str());
        m_failing = false;
        return;
    }
    if (!m_failing)
        std::fprintf(stderr, "DADUdazav: the metrics file is not written: %s.\n", error.c_str());
    m_failing = true;
}

std::string CFiguresReporter::StatusLine(const CLiveFigures::SReading& reading)
{
    char line[320];
    // snprintf cuts a line longer than the 320-byte buffer instead of overrunning it.
    std::snprintf(line, sizeof line,
                  "%s: received %llu, logged %llu, refused %llu, kernel drops %llu, waiting %llu; last datagram %.0f s ago",
                  CLiveFigures::LoggingText(reading.logging), static_cast<unsigned long long>(reading.received),
                  static_cast<unsigned long long>(reading.logged), static_cast<unsigned long long>(reading.refused),
                  static_cast<unsigned long long>(reading.kernelDrops),
                  static_cast<unsigned long long>(reading.waitingDatagrams), reading.secondsSinceLastDatagram);
    std::string text = line;
    if (reading.freeBytes) {
        // Integer division: 3221225472 free bytes shows as "; 3072 MiB free".
        std::snprintf(line, sizeof line, "; %llu MiB free",
                      static_cast<unsigned long long>(*reading.freeBytes / (1024 * 1024)));
        text += line;
    }
    return text;
}

bool CFiguresReporter::ParseInterval(const char* text, std::chrono::milliseconds& interval)
{
    if (text == nullptr || *text == '\0')
        return false;
    uint64_t whole = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        // Checked per digit, so whole never exceeds 86400 and whole * 10 cannot overflow.
        if (whole > 86400)
            return false;
    }
    if (p == text)
        return false;
    uint64_t thousandths = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        // At most three decimals are read; a fourth leaves p on a digit, and the '\0' test below
        // refuses it. "2.5" gives thousandths 5, padded to 500, so the interval is 2500 ms.
        for (; *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits)
            thousandths = thousandths * 10 + static_cast<uint64_t>(*p - '0');
        if (digits == 0)
            return false;
        for (; digits < 3; ++digits)
            thousandths *= 10;
    }
    if (*p != '\0')
        return false;
    const uint64_t milliseconds = whole * 1000 + thousandths;
    // "0.005" (5 ms) and "86400.001" fall outside the range and are refused.
    if (milliseconds < 10 || milliseconds > 86400000)
        return false;
    interval = std::chrono::milliseconds(milliseconds);
    return true;
}

std::chrono::milliseconds CFiguresReporter::IntervalFromEnvironment(std::string& complaint)
{
    complaint.clear();
    const char* text = std::getenv(kIntervalVariable);
    // An unset variable gives the default with no complaint; a set but unparsable one gives the
    // default plus a complaint for the caller to show.
    if (text == nullptr)
        return kDefaultInterval;
    std::chrono::milliseconds interval{};
    if (ParseInterval(text, interval))
        return interval;
    complaint = std::string("DADUdazav: ") + kIntervalVariable + " \"" + text +
                "\" is not a number of seconds from 0.01 to 86400; using 10";
    return kDefaultInterval;
}
