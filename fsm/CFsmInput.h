#pragma once
// The three input queues of a state machine.
//   external: signals from other threads, one per release of the semaphore;
//   internal: signals from jobs and the timer thread, drained before every
//             external signal;
//   saved:    signals put aside by the Save job until the state changes.
// Every queue owns its signals, and through them their payloads, as handles
// (SignalHandle): a signal that leaves a queue by any road but a Take is
// discarded with its payload.
// Thread affinity: PutExternal from any thread; PutInternal and
// RemoveInternal from the dispatch and timer threads; OnDispatchThread from
// any thread; everything else from the dispatch thread. Lock order: saved
// before internal.

#include "CFsmBase.h"
#include "FsmSignalNames.h"
#include "LogTrace/LogTrace.h"
#include "SignalHandle.h"

#include <ace/Guard_T.h>
#include <ace/Mutex.h>
#include <ace/OS_NS_Thread.h>
#include <ace/Semaphore.h>
#include <ace/Thread.h>

#include <atomic>
#include <list>
#include <utility>

template <class Control, class Signal>
class CFsmInput {
public:
    using Handle = SignalHandle<Signal>;

    CFsmInput(CFsmBase* owner, LogTrace* traceLog, const SFsmSignalName* names)
        : m_semaphore(0, USYNC_THREAD, nullptr, nullptr, 0x7fffffff),
          m_owner(owner),
          m_traceLog(traceLog),
          m_names(names)
    {
    }

    /// The queues' handles discard every signal still waiting.
    virtual ~CFsmInput() = default;

    CFsmInput(const CFsmInput&) = delete;
    CFsmInput& operator=(const CFsmInput&) = delete;

    /// Back (append) or front of the external queue; releases the semaphore
    /// once. More than 10 waiting signals are reported, never dropped.
    void PutExternal(Handle signal, bool append)
    {
        const int32_t number = signal ? signal->GetSignalNumber() : 0;
        std::size_t waiting = 0;
        {
            ACE_Guard<ACE_Mutex> guard(m_externalMutex);
            if (append)
                m_external.push_back(std::move(signal));
            else
                m_external.push_front(std::move(signal));
            waiting = m_external.size();
        }
        // Released after the unlock: the woken dispatch thread must not find
        // the mutex still held and go back to sleep on it.
        m_semaphore.release();
        if (append && waiting > 10 && m_traceLog) {
            const std::string name = FsmSignalName(m_names, number);
            m_traceLog->Append("\n*ExternalQ Input: %s. Queue size: %u\n", name.c_str(),
                               static_cast<unsigned>(waiting));
        }
    }

    void PutInternal(Handle signal)
    {
        ACE_Guard<ACE_Mutex> guard(m_internalMutex);
        m_internal.push_back(std::move(signal));
    }

    void PutSaved(Handle signal)
    {
        ACE_Guard<ACE_Mutex> guard(m_savedMutex);
        m_saved.push_back(std::move(signal));
    }

    /// Moves the front of the internal queue into `signal` (which may come
    /// out null: a null handle is queued like any other); false when the
    /// queue is empty.
    bool TakeInternal(Handle& signal) { return TakeFront(m_internalMutex, m_internal, signal); }

    /// Moves the front of the external queue into `signal`; false when it is empty.
    bool TakeExternal(Handle& signal) { return TakeFront(m_externalMutex, m_external, signal); }

    /// Blocks until an external input has been posted.
    void WaitForInput() { m_semaphore.acquire(); }

    /// Moves every saved signal to the back of the internal queue, the most
    /// recently saved first.
    void ReleaseSaved()
    {
        ACE_Guard<ACE_Mutex> guard(m_savedMutex);
        while (!m_saved.empty()) {
            Handle signal = std::move(m_saved.back());
            m_saved.pop_back();
            PutInternal(std::move(signal));
        }
    }

    /// Removes (and discards with their payloads) every internal signal with
    /// this number. The caller holds the timer mutex.
    void RemoveInternal(int32_t number)
    {
        ACE_Guard<ACE_Mutex> guard(m_internalMutex);
        m_internal.remove_if([number](const Handle& signal) {
            return signal && signal->GetSignalNumber() == number;
        });
    }

    ACE_thread_t GetDispatchThreadId() const { return m_dispatchThreadId; }
    /// The dispatch thread records itself when its loop starts...
    void SetDispatchThreadId(ACE_thread_t id)
    {
        m_dispatchThreadId = id;
        m_dispatchRunning.store(true, std::memory_order_release);
    }
    /// ...and says when its loop has ended.
    void DispatchThreadEnded() { m_dispatchRunning.store(false, std::memory_order_release); }
    /// True on the dispatch thread, and on any thread while no dispatch
    /// thread runs (before StartFsm, after StopThreads, in tests that
    /// dispatch themselves): where jobs and their operations may run.
    bool OnDispatchThread() const
    {
        return !m_dispatchRunning.load(std::memory_order_acquire) ||
               ACE_OS::thr_equal(ACE_Thread::self(), m_dispatchThreadId);
    }

    /// Queue lengths, for tests and diagnostics.
    std::size_t ExternalSize()
    {
        ACE_Guard<ACE_Mutex> guard(m_externalMutex);
        return m_external.size();
    }
    std::size_t InternalSize()
    {
        ACE_Guard<ACE_Mutex> guard(m_internalMutex);
        return m_internal.size();
    }

private:
    static bool TakeFront(ACE_Mutex& mutex, std::list<Handle>& queue, Handle& signal)
    {
        Handle front;
        {
            ACE_Guard<ACE_Mutex> guard(mutex);
            if (queue.empty())
                return false;
            front = std::move(queue.front());
            queue.pop_front();
        }
        // Whatever `signal` held is discarded here, outside the lock.
        signal = std::move(front);
        return true;
    }

    ACE_Semaphore m_semaphore;
    ACE_Mutex m_externalMutex;
    ACE_Mutex m_internalMutex;
    ACE_Mutex m_savedMutex;
    CFsmBase* m_owner;
    LogTrace* m_traceLog;
    const SFsmSignalName* m_names;
    std::list<Handle> m_external;
    std::list<Handle> m_internal;
    std::list<Handle> m_saved;
    /// Written by the dispatch thread before m_dispatchRunning turns true;
    /// read by others only after they have seen it true.
    ACE_thread_t m_dispatchThreadId{};
    std::atomic<bool> m_dispatchRunning{false};
};
