#include "CSyncThread.h"

#include "CChecksumThread.h"
#include "CDurableFile.h"
#include "CFsmBase.h"
#include "CPlatformPath.h"
#include "CTraceText.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

/// Niceness of the sync thread.
constexpr int kNice = 10;

off_t PageSize()
{
    static const off_t size = [] {
        const long bytes = ::sysconf(_SC_PAGESIZE);
        return static_cast<off_t>(bytes > 0 ? bytes : 4096);
    }();
    return size;
}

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

/// The last part of a system or native path.
std::string NameOf(const std::string& path)
{
    const std::string::size_type separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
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
    Post({SJob::Kind::Track, fd, systemPath, writes, std::string()});
}

void CSyncThread::Release(const std::string& systemPath)
{
    Post({SJob::Kind::Release, -1, systemPath, 0, std::string()});
}

void CSyncThread::SyncFolder(const std::string& systemPath)
{
    Post({SJob::Kind::Folder, -1, systemPath, 0, std::string()});
}

void CSyncThread::Renamed(const std::string& oldPath, const std::string& newPath)
{
    Post({SJob::Kind::Renamed, -1, oldPath, 0, newPath});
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
    // The writeback a sync starts is work in this thread: it yields the
    // cores to the receiving and dispatching threads.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
    if (m_settings.checksums)
        m_checksums = std::make_unique<CChecksumThread>([this](uint64_t id, const std::string& digest) {
            Post({SJob::Kind::Digested, -1, std::string(), id, digest});
        });
    std::deque<SJob> jobs;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_jobs.empty() && !m_stopping) {
            if (m_fd < 0) {
                m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
            } else {
                Clock::time_point wake = std::min(m_nextSpaceCheck, m_nextWriteback);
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
        if (m_fd >= 0 && now >= m_nextWriteback) {
            StartWriteback();
            m_nextWriteback = now + kWritebackPeriod;
        }
        if (m_fd >= 0 && m_settings.syncInterval.count() > 0 && now >= m_nextSync) {
            if (m_writes.load(std::memory_order_relaxed) != m_syncedWrites)
                SyncTracked();
            m_nextSync = now + m_settings.syncInterval;
        }
        if (m_fd >= 0 && now >= m_nextSpaceCheck)
            CheckSpace(now);

        lock.lock();
        // A file that was never released (teardown without a close) still
        // gets its last sync, and every digest its line.
        if (stopping && m_jobs.empty() && m_fd >= 0) {
            lock.unlock();
            Do({SJob::Kind::Release, -1, m_path, 0, std::string()}, Clock::now());
            lock.lock();
        }
        if (stopping && m_jobs.empty() && m_digesting.empty())
            break;
    }
    lock.unlock();
    m_checksums.reset();
    lock.lock();
    m_finished = true;
    lock.unlock();
    m_ended.notify_all();
}

void CSyncThread::StartWriteback()
{
    const uint64_t writes = m_writes.load(std::memory_order_relaxed);
    if (writes == m_writebackWrites)
        return;
    m_writebackWrites = writes;
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        return;
    DropWrittenPages();
    // Starts the writeback of what is new and returns without waiting for
    // it. The file's dirty pages then never pile up to the kernel's dirty
    // limit, where the writing dispatch thread would be held until writeback
    // catches up; the submission runs here, at this thread's low priority,
    // and the next fdatasync has little left to wait for. A failure changes
    // nothing: the sync that follows reports it.
    static_cast<void>(::sync_file_range(m_fd, m_writebackFrom, 0, SYNC_FILE_RANGE_WRITE));
    // The last page may be partly written: it is started again next time.
    m_writebackFrom = status.st_size - status.st_size % PageSize();
}

void CSyncThread::DropWrittenPages()
{
    if (m_writebackFrom <= m_droppedUpTo)
        return;
    // The whole pages whose writeback started a period ago are never written
    // again (log files only grow). Once they are on disk they go out of the
    // page cache: a log file is not read back while it is written, and a
    // cache that grew by the stream's rate would take memory from the rest of
    // the machine and make every new page the writer fills cost more. The
    // wait is this thread's; pages still dirty after a failed write are never
    // dropped.
    const off_t length = m_writebackFrom - m_droppedUpTo;
    static_cast<void>(::sync_file_range(m_fd, m_droppedUpTo, length,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                            SYNC_FILE_RANGE_WAIT_AFTER));
    static_cast<void>(::posix_fadvise(m_fd, m_droppedUpTo, length, POSIX_FADV_DONTNEED));
    m_droppedUpTo = m_writebackFrom;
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
        m_writebackWrites = job.writes;
        m_writebackFrom = 0;
        m_droppedUpTo = 0;
        m_syncFailed = false;
        m_nextSync = now + m_settings.syncInterval;
        m_nextWriteback = now + kWritebackPeriod;
        CheckSpace(now);
        break;
    case SJob::Kind::Release:
        if (m_fd < 0)
            break;
        // The last sync of a file always runs, written or not: a failed
        // periodic sync may have left data behind.
        m_syncFailed = false;
        SyncTracked();
        if (m_checksums) {
            // The log file is open for writing only; a reading descriptor of
            // the same file reads its content whatever it is called later.
            const int reader =
                ::open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(), O_RDONLY | O_CLOEXEC);
            m_digesting[++m_nextDigest] = job.path;
            m_checksums->Add(m_nextDigest, reader);
        } else {
            // What is left of the file in the page cache goes too, now that
            // it is clean; with checksums on, the digest's reading drops it.
            static_cast<void>(::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED));
        }
        ::close(m_fd);
        m_fd = -1;
        break;
    case SJob::Kind::Folder:
        if (!CDurableFile::SyncFolderOf(job.path))
            m_tracer.TraceData("\n\tWARNING: Not able to sync folder of datagram log file:\n\t         %s.",
                               CTraceText::Escaped(job.path).c_str());
        break;
    case SJob::Kind::Renamed:
        if (!CDurableFile::SyncFolderOf(job.path))
            m_tracer.TraceData("\n\tWARNING: Not able to sync folder of datagram log file:\n\t         %s.",
                               CTraceText::Escaped(job.path).c_str());
        if (!m_settings.checksums)
            break;
        // A file still being digested takes its coming line to the new name.
        for (auto& digesting : m_digesting)
            if (digesting.second == job.path)
                digesting.second = job.detail;
        UpdateSums(job.path, [&](CSha256Sums& sums) { return sums.Rename(NameOf(job.path), NameOf(job.detail)); });
        break;
    case SJob::Kind::Digested: {
        const auto digesting = m_digesting.find(job.writes);
        if (digesting == m_digesting.end())
            break;
        const std::string path = digesting->second;
        m_digesting.erase(digesting);
        if (job.detail.empty()) {
            m_tracer.TraceData("\n\tWARNING: Not able to compute checksum of datagram log file:\n\t         %s.",
                               CTraceText::Escaped(path).c_str());
            break;
        }
        UpdateSums(path, [&](CSha256Sums& sums) { return sums.Set(NameOf(path), job.detail); });
        break;
    }
    }
}

void CSyncThread::UpdateSums(const std::string& systemPath, const std::function<bool(CSha256Sums&)>& change)
{
    const std::string::size_type separator = systemPath.find_last_of("\\/");
    const std::string sumsPath =
        (separator == std::string::npos ? std::string() : systemPath.substr(0, separator + 1)) +
        CSha256Sums::kFileName;
    std::ifstream in(CPlatformPath::ToNative(sumsPath), std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    CSha256Sums sums(text.str());
    if (!change(sums))
        return;
    const std::string content = sums.Text();
    std::string error;
    if (!CDurableFile::Replace(sumsPath, content.data(), content.size(), 0644, error))
        m_tracer.TraceData("\n\tWARNING: Not able to write checksum file:\n\t         %s: %s.",
                           CTraceText::Escaped(sumsPath).c_str(), error.c_str());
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
