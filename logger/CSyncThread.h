#pragma once
// The log files' durability, off the datagram road: a thread of its own does
// every fdatasync of a log file and every fsync of its folder, so that the
// dispatch thread never waits for the disk's writeback. It holds a duplicate
// descriptor of the open log file and syncs it at most one sync interval
// after it was written (never when nothing new was written), syncs it one
// last time when the file is released at close, and syncs the folder after a
// create or a move-aside. While a file is open it also reads the free space
// of its file system, at the open and every ten seconds, and warns below the
// mark (CFreeSpaceAlarm). Every 100 ms it starts the writeback of what is
// new and drops what is already on disk from the page cache, so a stream of
// hundreds of MB/s neither piles up dirty pages nor grows the cache. It runs
// at niceness 10: the writeback a sync starts costs CPU in this thread, and
// the road's threads come first. With checksums on, each released file is
// digested on a thread of the lowest priority (CChecksumThread) and its line
// goes into SHA256SUMS in its folder, which this thread replaces whole; a
// listed file that is moved aside takes its line to its new name.
// Thread affinity: Track, Written, Release, SyncFolder, Renamed, TakeLowSpaceReport
// and Finish on the log file's thread (the dispatch thread, or the main
// thread before it starts and after it stops); SecondsSinceLastSync and
// FreeBytes from any thread; the work itself on the sync thread. The
// hand-off queue's mutex is held only to push and pop, never around a sync,
// and never while the other thread is woken.

#include "CFreeSpaceAlarm.h"
#include "CSha256Sums.h"
#include "CSyncSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

class CChecksumThread;
class CFsmBase;

class CSyncThread {
public:
    using Clock = std::chrono::steady_clock;
    /// How often the free space is read while a file is open.
    static constexpr std::chrono::seconds kSpaceCheckPeriod{10};
    /// How often writeback of the open file's new data is started; each start
    /// first drops from the page cache the pages the previous one wrote.
    static constexpr std::chrono::milliseconds kWritebackPeriod{100};

    /// Starts the thread; its lines become Data trace lines of `tracer`.
    CSyncThread(CFsmBase& tracer, const CSyncSettings& settings);
    /// Finish() without a time limit.
    ~CSyncThread();

    CSyncThread(const CSyncThread&) = delete;
    CSyncThread& operator=(const CSyncThread&) = delete;

    /// The log file at `systemPath` was opened after `writes` writes (the
    /// count of Written); the thread takes over `fd`, a duplicate of its
    /// descriptor, and reads the free space at once.
    void Track(int fd, const std::string& systemPath, uint64_t writes);
    /// The open file has had `writes` writes so far (a count that only
    /// grows); a change makes the next periodic sync due.
    void Written(uint64_t writes) { m_writes.store(writes, std::memory_order_relaxed); }
    /// The tracked file was closed: a last sync of the duplicate, then it is
    /// closed too. A failed sync gets its own line.
    void Release(const std::string& systemPath);
    /// fsync of the folder of `systemPath` (after a create in it).
    void SyncFolder(const std::string& systemPath);
    /// The file at `oldPath` was moved to `newPath` in the same folder: the
    /// folder is synced, and a SHA256SUMS line of the old name follows it.
    void Renamed(const std::string& oldPath, const std::string& newPath);
    /// Free megabytes to report as the low-space system message, once per
    /// warning; -1 when there is nothing to report.
    int64_t TakeLowSpaceReport()
    {
        if (m_lowSpaceReport.load(std::memory_order_relaxed) < 0)
            return -1;
        return m_lowSpaceReport.exchange(-1);
    }
    /// Does what was handed over and ends the thread; false when it had not
    /// ended within `limit` (it then runs on until the process ends).
    bool Finish(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

    /// Seconds since the last completed sync of a log file; -1 before the first.
    double SecondsSinceLastSync() const;
    /// Free bytes of the log folder's file system at the last reading; -1 before the first.
    int64_t FreeBytes() const { return m_freeBytes.load(std::memory_order_relaxed); }
    /// Syncs of log files done so far (periodic and at close).
    uint64_t SyncCount() const { return m_syncs.load(std::memory_order_relaxed); }

private:
    struct SJob {
        enum class Kind { Track, Release, Folder, Renamed, Digested } kind;
        int fd;
        std::string path;
        /// Track: the write count at the open; Digested: the checksum job's id.
        uint64_t writes;
        /// Renamed: the new path; Digested: the digest.
        std::string detail;
    };

    void Post(SJob job);
    void Run();
    void Do(const SJob& job, Clock::time_point now);
    /// Starts writeback of the tracked file's new data when it was written
    /// since the last start, without waiting for it, after dropping what the
    /// previous start wrote (DropWrittenPages).
    void StartWriteback();
    /// Waits for the writeback of the whole pages started before and drops
    /// them from the page cache.
    void DropWrittenPages();
    /// fdatasync of the tracked file; true when it succeeded.
    bool SyncTracked();
    void CheckSpace(Clock::time_point now);
    /// Applies `change` to the SHA256SUMS of the folder of `systemPath` and
    /// replaces the file when it changed anything.
    void UpdateSums(const std::string& systemPath, const std::function<bool(CSha256Sums&)>& change);

    CFsmBase& m_tracer;
    const CSyncSettings m_settings;

    // Hand-off queue.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<SJob> m_jobs;
    bool m_stopping = false;
    bool m_finished = false;

    std::atomic<uint64_t> m_writes{0};
    std::atomic<int64_t> m_lastSyncNs{-1};
    std::atomic<int64_t> m_freeBytes{-1};
    std::atomic<int64_t> m_lowSpaceReport{-1};
    std::atomic<uint64_t> m_syncs{0};

    // The sync thread's own.
    int m_fd = -1;
    std::string m_path;
    uint64_t m_syncedWrites = 0;
    bool m_syncFailed = false;
    uint64_t m_writebackWrites = 0;
    /// Where the next writeback start begins: a page boundary.
    off_t m_writebackFrom = 0;
    /// The pages before this offset are on disk and out of the page cache.
    off_t m_droppedUpTo = 0;
    Clock::time_point m_nextSync{};
    Clock::time_point m_nextWriteback{};
    Clock::time_point m_nextSpaceCheck{};
    CFreeSpaceAlarm m_alarm;
    /// With checksums on: the digesting thread, and the current path of each
    /// file being digested, by job id.
    std::unique_ptr<CChecksumThread> m_checksums;
    std::map<uint64_t, std::string> m_digesting;
    uint64_t m_nextDigest = 0;

    /// Last: started when everything above exists.
    std::thread m_thread;
};
