#pragma once
// Memory held by received datagrams waiting for the dispatch thread (each
// batch's allocations as the allocator sizes them), and the pause of the data
// receiver that bounds it: once the next read could take the backlog above
// the high-water mark, the receiver stops reading its socket (the kernel's
// buffer takes what it can); once the backlog has fallen to half the mark,
// reading resumes. Also counts the datagrams accepted for logging, those
// still waiting, and when the last one came.
// Thread affinity: Add and KeepReading on the I/O thread; Remove on whichever
// thread destroys a batch (dispatch thread, main thread at teardown);
// SetResume and Detach on the owner's thread; the readers from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class CDatagramBacklog {
public:
    static constexpr uint64_t kDefaultHighWater = 64ull * 1024 * 1024;
    static constexpr const char* kHighWaterVariable = "DADU_QUEUE_HIGH_WATER";

    /// nextRead: the most one read of the receiver can add; the receiver
    /// pauses before a read could cross the mark.
    explicit CDatagramBacklog(uint64_t highWater = kDefaultHighWater, uint64_t nextRead = 0);

    CDatagramBacklog(const CDatagramBacklog&) = delete;
    CDatagramBacklog& operator=(const CDatagramBacklog&) = delete;

    /// A batch of `datagrams` holding `bytes` of memory now waits.
    void Add(uint64_t bytes, uint64_t datagrams);
    /// A batch of `datagrams` holding `bytes` is gone; resumes a paused
    /// receiver at half the mark.
    void Remove(uint64_t bytes, uint64_t datagrams);
    /// After an Add: false when the next read could cross the mark, and the
    /// receiver must pause; it is then resumed
    /// through the resume function once the backlog has fallen to half.
    bool KeepReading();

    /// What resumes the paused receiver (called on the thread of Remove).
    void SetResume(std::function<void()> resume);
    /// No resume any more (the receiver is going away).
    void Detach();

    uint64_t HighWater() const { return m_highWater; }
    uint64_t Waiting() const { return m_bytes.load(); }
    /// Datagrams of the batches that wait.
    uint64_t WaitingDatagrams() const { return m_waitingDatagrams.load(std::memory_order_relaxed); }
    /// Datagrams accepted for logging since start.
    uint64_t Received() const { return m_received.load(); }
    /// Seconds since the last datagram was accepted, or since this object
    /// was made when none has been (a monotonic clock, coarse to a few ms).
    double SecondsSinceLast() const;
    /// Times the receiver was paused.
    uint64_t Pauses() const { return m_pauses.load(); }

    /// A plain decimal number of bytes, at least 1; false for anything else.
    [[nodiscard]] static bool ParseHighWater(const char* text, uint64_t& value);
    /// The mark from DADU_QUEUE_HIGH_WATER, or the default when it is unset;
    /// an invalid value keeps the default and sets `complaint` to one line.
    static uint64_t HighWaterFromEnvironment(std::string& complaint);

private:
    const uint64_t m_highWater;
    const uint64_t m_nextRead;
    std::atomic<uint64_t> m_bytes{0};
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_waitingDatagrams{0};
    /// CLOCK_MONOTONIC_COARSE in nanoseconds: one cheap reading per batch.
    std::atomic<int64_t> m_lastAddNanoseconds;
    std::atomic<uint64_t> m_pauses{0};
    std::atomic<bool> m_paused{false};
    std::mutex m_resumeMutex;
    std::function<void()> m_resume;
};
