#pragma once
// The running one-shot timers of a state machine, counted down by the timer
// thread every 100 ms. An expired timer becomes a signal on the internal
// queue, followed by a wake-up at the front of the external queue.
// The list owns its requests as handles, so a request that leaves it is
// discarded with its payload.
// Thread affinity: Add and Stop from the dispatch thread, Tick from the timer
// thread. Lock order: timer mutex, then a queue mutex; never the reverse.

#include "CFsmInput.h"
#include "CFsmTimeSignal.h"
#include "FsmSignalNumbers.h"
#include "SignalHandle.h"

#include <ace/Guard_T.h>
#include <ace/Mutex.h>
#include <ace/Thread.h>

#include <list>
#include <utility>

template <class Control, class Signal>
class CFsmTimer {
public:
    /// Length of one tick in milliseconds.
    static constexpr int32_t kTickMs = 100;

    using Request = SignalHandle<CFsmTimeSignal>;
    using Handle = SignalHandle<Signal>;

    CFsmTimer(CFsmBase* owner, LogTrace* traceLog, CFsmInput<Control, Signal>* input)
        : m_owner(owner), m_traceLog(traceLog), m_input(input)
    {
    }

    virtual ~CFsmTimer()
    {
        ACE_Guard<ACE_Mutex> guard(m_mutex);
        m_timers.clear();
    }

    CFsmTimer(const CFsmTimer&) = delete;
    CFsmTimer& operator=(const CFsmTimer&) = delete;

    /// Appends a running timer; a timer with the same number is not touched.
    void Add(Request request)
    {
        ACE_Guard<ACE_Mutex> guard(m_mutex);
        m_timers.push_back(std::move(request));
    }

    /// Removes every running timer with this signal number and every expiry of
    /// it already waiting in the internal queue.
    void Stop(uint32_t timerSignalNumber)
    {
        ACE_Guard<ACE_Mutex> guard(m_mutex);
        m_timers.remove_if([timerSignalNumber](const Request& request) {
            return request->GetTimerSignalNumber() == timerSignalNumber;
        });
        if (timerSignalNumber != 0)
            m_input->RemoveInternal(static_cast<int32_t>(timerSignalNumber));
    }

    /// One pass of the timer thread: lowers every timer by one tick and
    /// delivers those that fell below zero, in start order.
    void Tick()
    {
        ACE_Guard<ACE_Mutex> guard(m_mutex);
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            CFsmTimeSignal& request = **it;
            request.SetRemainingTime(request.GetRemainingTime() - kTickMs);
            if (request.GetRemainingTime() >= 0) {
                ++it;
                continue;
            }
            Handle expired(new Signal(request));
            it = m_timers.erase(it);
            m_input->PutInternal(std::move(expired));
            m_input->PutExternal(Handle(new Signal(_TIMEHANDL, nullptr, 0)), false);
        }
    }

    /// Remaining times of the running timers with this number, in start order.
    std::list<int32_t> RemainingTimes(uint32_t timerSignalNumber)
    {
        std::list<int32_t> result;
        ACE_Guard<ACE_Mutex> guard(m_mutex);
        for (const Request& request : m_timers)
            if (request->GetTimerSignalNumber() == timerSignalNumber)
                result.push_back(request->GetRemainingTime());
        return result;
    }

    ACE_thread_t GetTimerThreadId() const { return m_timerThreadId; }
    void SetTimerThreadId(ACE_thread_t id) { m_timerThreadId = id; }

private:
    ACE_Mutex m_mutex;
    CFsmBase* m_owner;
    LogTrace* m_traceLog;
    CFsmInput<Control, Signal>* m_input;
    std::list<Request> m_timers;
    ACE_thread_t m_timerThreadId{};
};
