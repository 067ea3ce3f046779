#pragma once
// Keeps whatever a test's subject reports (lines, signals, messages) in
// arrival order, for the test to read back.
// Threads: Add from any thread; the readers from any thread.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace dadutest {

template <typename T>
class CRecorder {
public:
    CRecorder() = default;
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    void Add(T entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }

    /// Adds several entries at once, so a reader sees all of them or none.
    void AddAll(std::vector<T> entries)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (T& entry : entries)
            m_entries.push_back(std::move(entry));
    }

    /// A copy of everything recorded so far.
    std::vector<T> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

    /// True when an entry satisfies `predicate` (called with the lock held).
    template <typename Predicate>
    bool Any(Predicate predicate) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const T& entry : m_entries)
            if (predicate(entry))
                return true;
        return false;
    }

    /// How many entries satisfy `predicate` (called with the lock held).
    template <typename Predicate>
    std::size_t CountIf(Predicate predicate) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t count = 0;
        for (const T& entry : m_entries)
            count += predicate(entry) ? 1 : 0;
        return count;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<T> m_entries;
};

}  // namespace dadutest
