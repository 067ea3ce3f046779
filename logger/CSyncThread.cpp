#include "CSyncThread.h"

#include "CDurableFile.h"
#include "CFsmBase.h"
#include "CPlatformPath.h"
#include "CTraceText.h"

#include <pthread.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(CSyncThread::Clock::now().time_since_epoch())
        .count();
}

/// The native folder that holds the file at `systemPath`.
std::string NativeFolderOf(const std::string& systemPath)
{
    const std::string native = CPlatformPath::ToNative(systemPath);
    const std::string::size_type slash = native.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : native.substr(0, slash);
}

}  // namespace

CSyncThread::CSyncThread(CFsmBase& tracer, const CSyncSettings& settings)
    : m_tracer(tracer), m_settings(settings), m_thread([this] { Run(); })
{
}

CSyncThread::~CSyncThread()
{
    Finish();
    if (m_thread.joinable())
        m_thread.join();
}

void CSyncThread::Post(SJob job)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void CSyncThread::Track(int fd, const std::string& systemPath, uint64_t writes)
{
    Post({SJob::Kind::Track, fd, systemPath, writes});
}

void CSyncThread::Release(const std::string& systemPath)
{
    Post({SJob::Kind::Release, -1, systemPath, 0});
}

void CSyncThread::SyncFolder(const std::string& systemPath)
{
    Post({SJob::Kind::Folder, -1, systemPath, 0});
}

bool CSyncThread::Finish(std::chrono::milliseconds limit)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (limit == std::chrono::milliseconds::max())
            m_ended.wait(lock, [this] { return m_finished; });
        else
            m_ended.wait_for(lock, limit, [this] { return m_finished; });
        finished = m_finished;
    }
    if (finished && m_thread.joinable())
        m_thread.join();
    return finished;
}

double CSyncThread::SecondsSinceLastSync() const
{
    const int64_t last = m_lastSyncNs.load(std::memory_order_relaxed);
    if (last < 0)
        return -1;
    return static_cast<double>(NowNs() - last) / 1e9;
}

void CSyncThread::Run()
{
    pthread_setname_np(pthread_self(), "dadu-sync");
    std::deque<SJob> jobs;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_jobs.empty() && !m_stopping) {
            if (m_fd < 0) {
                m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            } else {
                Clock::time_point wake = m_nextSpaceCheck;
                if (m_settings.syncInterval.count() > 0 && m_nextSync < wake)
                    wake = m_nextSync;
                m_wake.wait_until(lock, wake, [this] { return !m_jobs.empty() || m_stopping; });
            }
        }
        jobs.swap(m_jobs);
        const bool stopping = m_stopping;
        lock.unlock();

        for (const SJob& job : jobs)
            Do(job, Clock::now());
        jobs.clear();
        const Clock::time_point now = Clock::now();
        if (m_fd >= 0 && m_settings.syncInterval.count() > 0 && now >= m_nextSync) {
            if (m_writes.load(std::memory_order_relaxed) != m_syncedWrites)
                SyncTracked();
            m_nextSync = now + m_settings.syncInterval;
        }
        if (m_fd >= 0 && now >= m_nextSpaceCheck)
            CheckSpace(now);

        lock.lock();
        if (stopping && m_jobs.empty())
            break;
    }
    lock.unlock();
    // A file that was never released (teardown without a close) still gets
    // its last sync.
    if (m_fd >= 0)
        Do({SJob::Kind::Release, -1, m_path, 0}, Clock::now());
    lock.lock();
    m_finished = true;
    lock.unlock();
    m_ended.notify_all();
}

bool CSyncThread::SyncTracked()
{
    const uint64_t writes = m_writes.load(std::memory_order_relaxed);
    // EINVAL: not a file that can be synced (a device); nothing to wait for.
    const bool synced = ::fdatasync(m_fd) == 0 || errno == EINVAL;
    if (synced) {
        m_syncedWrites = writes;
        m_syncFailed = false;
        m_lastSyncNs.store(NowNs(), std::memory_order_relaxed);
        m_syncs.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // One line per failing spell, not one per interval.
    if (!m_syncFailed) {
        m_tracer.TraceData("\n\tWARNING: Not able to sync datagram log file:\n\t         %s.",
                           CTraceText::Escaped(m_path).c_str());
        std::fprintf(stderr, "DADUdazav: not able to sync datagram log file %s\n",
                     CTraceText::Escaped(m_path).c_str());
        std::fflush(stderr);
    }
    m_syncFailed = true;
    return false;
}

void CSyncThread::Do(const SJob& job, Clock::time_point now)
{
    switch (job.kind) {
    case SJob::Kind::Track:
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = job.fd;
        m_path = job.path;
        m_syncedWrites = job.writes;
        m_syncFailed = false;
        m_nextSync = now + m_settings.syncInterval;
        CheckSpace(now);
        break;
    case SJob::Kind::Release:
        if (m_fd < 0)
            break;
        // The last sync of a file always runs, written or not: a failed
        // periodic sync may have left data behind.
        m_syncFailed = false;
        SyncTracked();
        ::close(m_fd);
        m_fd = -1;
        break;
    case SJob::Kind::Folder:
        if (!CDurableFile::SyncFolderOf(job.path))
            m_tracer.TraceData("\n\tWARNING: Not able to sync folder of datagram log file:\n\t         %s.",
                               CTraceText::Escaped(job.path).c_str());
        break;
    }
}

void CSyncThread::CheckSpace(Clock::time_point now)
{
    m_nextSpaceCheck = now + kSpaceCheckPeriod;
    const std::string folder = NativeFolderOf(m_path);
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0)
        return;
    const uint64_t freeBytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    const uint64_t totalBytes = static_cast<uint64_t>(space.f_blocks) * space.f_frsize;
    m_freeBytes.store(static_cast<int64_t>(freeBytes), std::memory_order_relaxed);
    const int64_t freeMb = static_cast<int64_t>(freeBytes / (1024 * 1024));
    // Shown in the system's form, as the log file paths are.
    const std::string::size_type separator = m_path.find_last_of("\\/");
    const std::string shown =
        CTraceText::Escaped(separator == std::string::npos ? m_path : m_path.substr(0, separator));
    switch (m_alarm.Check(freeBytes, m_settings.MinFreeFor(totalBytes), now)) {
    case CFreeSpaceAlarm::Action::None:
        break;
    case CFreeSpaceAlarm::Action::Warn:
        std::fprintf(stderr, "DADUdazav: WARNING: low free space for datagram log files: %lld MB free in %s\n",
                     static_cast<long long>(freeMb), shown.c_str());
        std::fflush(stderr);
        m_tracer.TraceData("\n\tWARNING: Low free space for datagram log files:\n\t         %lld MB free in %s.",
                           static_cast<long long>(freeMb), shown.c_str());
        if (m_settings.lowSpaceMessage > 0)
            m_lowSpaceReport.store(freeMb);
        break;
    case CFreeSpaceAlarm::Action::Recovered:
        std::fprintf(stderr, "DADUdazav: free space for datagram log files is back: %lld MB free in %s\n",
                     static_cast<long long>(freeMb), shown.c_str());
        std::fflush(stderr);
        m_tracer.TraceData("\n\t Free space for datagram log files is back:\n\t %lld MB free in %s.",
                           static_cast<long long>(freeMb), shown.c_str());
        break;
    }
}
