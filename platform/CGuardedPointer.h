#pragma once
// A pointer to an object that one thread deletes while other threads may be
// using it. Every use holds the lock for as long as it lasts, and Set waits
// for a use in progress: once Set(nullptr) has returned, no user holds the
// object and its owner may delete it.
// Thread affinity: Use from any thread; Set from the object's owner. A use
// must not call Set, nor wait for a thread that calls it.

#include <cstddef>
#include <mutex>

template <class T>
class CGuardedPointer {
public:
    /// The object, or null, held for the lifetime of this use.
    class CUse {
    public:
        explicit CUse(CGuardedPointer& owner) : m_lock(owner.m_mutex), m_object(owner.m_object) {}

        T* Get() const { return m_object; }
        T* operator->() const { return m_object; }
        bool operator==(std::nullptr_t) const { return m_object == nullptr; }
        bool operator!=(std::nullptr_t) const { return m_object != nullptr; }

    private:
        std::unique_lock<std::mutex> m_lock;
        T* m_object;
    };

    constexpr CGuardedPointer() = default;
    CGuardedPointer(const CGuardedPointer&) = delete;
    CGuardedPointer& operator=(const CGuardedPointer&) = delete;

    CUse Use() { return CUse(*this); }

    /// Points at `object`; waits until no use of the previous one is in progress.
    void Set(T* object)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_object = object;
    }

private:
    std::mutex m_mutex;
    T* m_object = nullptr;
};
