/*
 * Counts the memory of waiting batches and pauses the receiver. Add and KeepReading run after each
 * read on the I/O thread, and Remove runs as each batch is destroyed. The exchange on m_paused
 * decides which side clears a pause, so a paused receiver is resumed once through the function
 * given to SetResume.
 */
#include "CDatagramBacklog.h"

#include <cstdlib>
#include <ctime>
#include <limits>
#include <utility>

namespace {

int64_t CoarseNowNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

CDatagramBacklog::CDatagramBacklog(uint64_t highWater, uint64_t nextRead)
    : m_highWater(highWater > 0 ? highWater : 1), m_nextRead(nextRead), m_lastAddNanoseconds(CoarseNowNanoseconds())
{
}

void CDatagramBacklog::Add(uint64_t bytes, uint64_t datagrams)
{
    m_bytes.fetch_add(bytes);
    m_received.fetch_add(datagrams);
    m_waitingDatagrams.fetch_add(datagrams, std::memory_order_relaxed);
    // Only batches with datagrams move the time of the last datagram, so an empty Add leaves
    // SecondsSinceLast growing.
    if (datagrams > 0)
        m_lastAddNanoseconds.store(CoarseNowNanoseconds(), std::memory_order_relaxed);
}

double CDatagramBacklog::SecondsSinceLast() const
{
    const int64_t since = CoarseNowNanoseconds() - m_lastAddNanoseconds.load(std::memory_order_relaxed);
    // The coarse clock can give the same reading twice; any difference that is not positive reads
    // as 0 seconds.
    return since > 0 ? static_cast<double>(since) / 1e9 : 0.0;
}

bool CDatagramBacklog::KeepReading()
{
    // The next read is counted in advance: with a 64 MiB mark and nextRead of 1 MiB, reading stops
    // once more than 63 MiB wait.
    if (m_bytes.load() + m_nextRead <= m_highWater)
        return true;
    // The pause is published before the recheck below; whichever of this side and Remove turns
    // m_paused from true to false is the only one that resumes.
    m_paused.store(true);
    // The dispatch thread may have drained the backlog meanwhile without
    // seeing the pause: then nobody else would resume the receiver.
    if (m_bytes.load() <= m_highWater / 2 && m_paused.exchange(false))
        return true;
    m_pauses.fetch_add(1);
    return false;
}

void CDatagramBacklog::Remove(uint64_t bytes, uint64_t datagrams)
{
    m_waitingDatagrams.fetch_sub(datagrams, std::memory_order_relaxed);
    // fetch_sub returns the old total, so left is what remains once this batch is gone.
    const uint64_t left = m_bytes.fetch_sub(bytes) - bytes;
    // Resumes only at or below half the mark (32 MiB of a 64 MiB mark); the plain load skips the
    // atomic exchange while nothing is paused.
    if (left > m_highWater / 2 || !m_paused.load() || !m_paused.exchange(false))
        return;
    std::function<void()> resume;
    {
        std::lock_guard<std::mutex> lock(m_resumeMutex);
        // The function is copied under the lock and called outside it, so Detach cannot clear it
        // mid-call and the resume runs without this mutex held.
        resume = m_resume;
    }
    if (resume)
        resume();
}

void CDatagramBacklog::SetResume(std::function<void()> resume)
{
    std::lock_guard<std::mutex> lock(m_resumeMutex);
    m_resume = std::move(resume);
}

void CDatagramBacklog::Detach()
{
    SetResume({});
}

bool CDatagramBacklog::ParseHighWater(const char* text, uint64_t& value)
{
    if (text == nullptr || *text == '\0')
        return false;
    uint64_t result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Overflow test before multiplying: result * 10 + digit exceeds the maximum exactly when
        // result > (max - digit) / 10.
        if (result > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    // "0" is refused like empty text or a non-digit, so a parsed mark is never zero.
    if (result == 0)
        return false;
    value = result;
    return true;
}

uint64_t CDatagramBacklog::HighWaterFromEnvironment(std::string& complaint)
{
    // Cleared first, so an empty complaint means the value was accepted or unset.
    complaint.clear();
    const char* text = std::getenv(kHighWaterVariable);
    if (text == nullptr)
        return kDefaultHighWater;
    uint64_t value = 0;
    if (ParseHighWater(text, value))
        return value;
    complaint = std::string("DADUdazav: ") + kHighWaterVariable + " \"" + text +
                "\" is not a number of bytes; using " + std::to_string(kDefaultHighWater);
    return kDefaultHighWater;
}
