#include "CChecksumThread.h"

#include "CFileDigest.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <exception>

CChecksumThread::CChecksumThread(Done done) : m_done(std::move(done)), m_thread([this] { Run(); }) {}

CChecksumThread::~CChecksumThread()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CChecksumThread::Add(uint64_t id, int fd)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back({id, fd});
    }
    m_wake.notify_one();
}

void CChecksumThread::Run()
{
    pthread_setname_np(pthread_self(), "dadu-checksum");
    // Only idle cores read the files back.
    sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
        if (m_jobs.empty())
            break;
        const SJob job = m_jobs.front();
        m_jobs.pop_front();
        lock.unlock();
        std::string digest;
        // Nothing thrown may leave the thread: a file there is no memory to
        // read back counts as one that could not be read.
        try {
            if (job.fd >= 0)
                digest = CFileDigest::Sha256(job.fd, CFileDigest::Cache::DropBehind);
        } catch (const std::exception&) {
            digest.clear();
        }
        if (job.fd >= 0)
            ::close(job.fd);
        m_done(job.id, digest);
        lock.lock();
    }
}
