#pragma once
// The three input queues of a state machine.
//   external: signals from other threads, one per release of the semaphore;
//   internal: signals from jobs and the timer thread, drained before every
//             external signal;
//   saved:    signals put aside by the Save job until the state changes.
// Every queue owns its signals (and through them their payloads).
// Thread affinity: PutExternal from any thread; PutInternal and
// RemoveInternal from the dispatch and timer threads; everything else from
// the dispatch thread. Lock order: saved before internal.

#include "CFsmBase.h"
#include "FsmSignalNames.h"
#include "LogTrace/LogTrace.h"

#include <ace/Mutex.h>
#include <ace/Semaphore.h>
#include <ace/Thread.h>

#include <list>

template <class Control, class Signal>
class CFsmInput {
public:
    CFsmInput(CFsmBase* owner, LogTrace* traceLog, const SFsmSignalName* names)
        : m_semaphore(0, USYNC_THREAD, nullptr, nullptr, 0x7fffffff),
          m_owner(owner),
          m_traceLog(traceLog),
          m_names(names)
    {
    }

    virtual ~CFsmInput()
    {
        DeleteAll(m_external);
        DeleteAll(m_internal);
        DeleteAll(m_saved);
    }

    CFsmInput(const CFsmInput&) = delete;
    CFsmInput& operator=(const CFsmInput&) = delete;

    /// Back (append) or front of the external queue; releases the semaphore
    /// once. More than 10 waiting signals are reported, never dropped.
    void PutExternal(Signal* signal, bool append)
    {
        const int32_t number = signal ? signal->GetSignalNumber() : 0;
        std::size_t waiting = 0;
        m_externalMutex.acquire();
        if (append)
            m_external.push_back(signal);
        else
            m_external.push_front(signal);
        waiting = m_external.size();
        m_externalMutex.release();
        // Released after the unlock: the woken dispatch thread must not find
        // the mutex still held and go back to sleep on it.
        m_semaphore.release();
        if (append && waiting > 10 && m_traceLog) {
            const std::string name = FsmSignalName(m_names, number);
            m_traceLog->Append("\n*ExternalQ Input: %s. Queue size: %u\n", name.c_str(),
                               static_cast<unsigned>(waiting));
        }
    }

    void PutInternal(Signal* signal)
    {
        m_internalMutex.acquire();
        m_internal.push_back(signal);
        m_internalMutex.release();
    }

    void PutSaved(Signal* signal)
    {
        m_savedMutex.acquire();
        m_saved.push_back(signal);
        m_savedMutex.release();
    }

    /// Front of the internal queue; false when it is empty.
    bool TakeInternal(Signal*& signal)
    {
        m_internalMutex.acquire();
        const bool any = !m_internal.empty();
        if (any) {
            signal = m_internal.front();
            m_internal.pop_front();
        }
        m_internalMutex.release();
        return any;
    }

    /// Front of the external queue; false when it is empty.
    bool TakeExternal(Signal*& signal)
    {
        m_externalMutex.acquire();
        const bool any = !m_external.empty();
        if (any) {
            signal = m_external.front();
            m_external.pop_front();
        }
        m_externalMutex.release();
        return any;
    }

    /// Blocks until an external input has been posted.
    void WaitForInput() { m_semaphore.acquire(); }

    /// Moves every saved signal to the back of the internal queue, the most
    /// recently saved first.
    void ReleaseSaved()
    {
        m_savedMutex.acquire();
        while (!m_saved.empty()) {
            Signal* signal = m_saved.back();
            m_saved.pop_back();
            PutInternal(signal);
        }
        m_savedMutex.release();
    }

    /// Removes (and deletes with their payloads) every internal signal with
    /// this number. The caller holds the timer mutex.
    void RemoveInternal(int32_t number)
    {
        m_internalMutex.acquire();
        for (auto it = m_internal.begin(); it != m_internal.end();) {
            if (*it && (*it)->GetSignalNumber() == number) {
                DeleteSignal(*it);
                it = m_internal.erase(it);
            } else {
                ++it;
            }
        }
        m_internalMutex.release();
    }

    ACE_thread_t GetDispatchThreadId() const { return m_dispatchThreadId; }
    void SetDispatchThreadId(ACE_thread_t id) { m_dispatchThreadId = id; }

    /// Queue lengths, for tests and diagnostics.
    std::size_t ExternalSize()
    {
        m_externalMutex.acquire();
        const std::size_t n = m_external.size();
        m_externalMutex.release();
        return n;
    }
    std::size_t InternalSize()
    {
        m_internalMutex.acquire();
        const std::size_t n = m_internal.size();
        m_internalMutex.release();
        return n;
    }

private:
    static void DeleteSignal(Signal* signal) { CFsmBase::DiscardSignal(signal); }
    static void DeleteAll(std::list<Signal*>& queue)
    {
        for (Signal* signal : queue)
            DeleteSignal(signal);
        queue.clear();
    }

    ACE_Semaphore m_semaphore;
    ACE_Mutex m_externalMutex;
    ACE_Mutex m_internalMutex;
    ACE_Mutex m_savedMutex;
    CFsmBase* m_owner;
    LogTrace* m_traceLog;
    const SFsmSignalName* m_names;
    std::list<Signal*> m_external;
    std::list<Signal*> m_internal;
    std::list<Signal*> m_saved;
    ACE_thread_t m_dispatchThreadId{};
};
