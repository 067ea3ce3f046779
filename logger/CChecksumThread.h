#pragma once
// Digests of closed log files, read back on a thread of the lowest priority
// (SCHED_IDLE), so the reading never competes with the datagram road for a
// core. The sync thread has dropped most of the file from the page cache
// while it was written, so it is read from the disk, and what is read is
// dropped again behind the reading. Each digest
// goes to a function given at construction, with the job's id.
// Thread affinity: Add and the destructor on the owner's thread (the sync
// thread); the function runs on the checksum thread. The queue's mutex is
// held only to push and pop.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CChecksumThread {
public:
    /// Called with the job's id and the digest (empty when the file could not
    /// be read); it must not throw, as it runs on the checksum thread.
    using Done = std::function<void(uint64_t id, const std::string& digest)>;

    explicit CChecksumThread(Done done);
    /// Digests what was added, then ends the thread.
    ~CChecksumThread();

    CChecksumThread(const CChecksumThread&) = delete;
    CChecksumThread& operator=(const CChecksumThread&) = delete;

    /// Takes over `fd`, a reading descriptor of a closed log file, and
    /// digests it; -1 gives an empty digest.
    void Add(uint64_t id, int fd);

private:
    struct SJob {
        uint64_t id;
        int fd;
    };
    void Run();

    Done m_done;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<SJob> m_jobs;
    bool m_stopping = false;
    /// Last: started when everything above exists.
    std::thread m_thread;
};
