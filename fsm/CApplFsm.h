#pragma once
// The running engine of a table-driven state machine: input queues, timers,
// a dispatch thread that runs every job, and a timer thread.
// Thread affinity: ExternalInput from any thread; InternalInput, Save,
// StartTimer and StopTimer from jobs on the dispatch thread, or from the
// owner while no dispatch thread runs (InitJob before StartFsm starts it, a
// teardown after StopThreads has ended it); StartFsm and StopThreads from
// the main thread; SetHeartbeat from the main thread before StartFsm. No
// mutex is held while a job runs. Debug builds check the job-only
// operations with AssertOnDispatchThread.

#include "CFsm.h"
#include "CFsmInput.h"
#include "CFsmTimer.h"
#include "FsmSignalNumbers.h"
#include "LogTrace/LogTrace.h"
#include "SignalHandle.h"

#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Thread_Manager.h>
#include <ace/Time_Value.h>

#include <pthread.h>
#include <sched.h>

#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <exception>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

template <class Control, class Signal>
class CApplFsm : public CFsm<Control, Signal> {
    using Base = CFsm<Control, Signal>;

public:
    using Input = CFsmInput<Control, Signal>;
    using Timer = CFsmTimer<Control, Signal>;
    using Handle = SignalHandle<Signal>;

    CApplFsm(const char* machineName, uint32_t initialState, LogTrace* traceLog, unsigned debugMask)
        : Base(machineName, initialState, traceLog, debugMask)
    {
        // The queues exist from construction on, so a signal posted from
        // another thread before StartFsm (Ctrl-C during start-up) is kept.
        m_input = std::make_unique<Input>(this, traceLog, this->m_signalNames);
        m_timer = std::make_unique<Timer>(this, traceLog, m_input.get());
    }

    ~CApplFsm() override
    {
        m_input.reset();
        m_timer.reset();
        m_threadManager.reset();
    }

    /// Runs InitJob on the calling thread, then starts the timer thread and
    /// the dispatch thread and posts a wake-up. Called once.
    void StartFsm(long priority)
    {
        m_threadManager = std::make_unique<ACE_Thread_Manager>(0, 1, 1, 25000);
        InitJob();
        m_threadManager->spawn(&CApplFsm::TimerThread, this, THR_DETACHED | THR_NEW_LWP, nullptr,
                               nullptr, priority, -1);
        m_threadManager->spawn(&CApplFsm::DispatchThread, this, THR_DETACHED | THR_NEW_LWP, nullptr,
                               nullptr, priority, -1);
        PostWakeUp();
    }

    /// Cancels both threads, wakes the dispatch thread and waits at most 10 s
    /// for them to end. True when they ended in time.
    bool StopThreads()
    {
        if (!m_threadManager)
            return true;
        m_threadManager->cancel_all();
        PostWakeUp();
        const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(10);
        return m_threadManager->wait(&deadline, false, true) == 0;
    }

    void ExternalInput(CFsmSignal*& signal, bool append) override
    {
        SignalHandle<CFsmSignal> taken(std::exchange(signal, nullptr));
        // A signal this machine cannot dispatch is discarded with the handle.
        if (dynamic_cast<Signal*>(taken.get()))
            m_input->PutExternal(Handle(static_cast<Signal*>(taken.release())), append);
    }

    void ExternalInput(Signal*& signal, bool append)
    {
        m_input->PutExternal(Handle(std::exchange(signal, nullptr)), append);
    }

    /// Takes the signal over.
    void InternalInput(Signal* signal)
    {
        AssertOnDispatchThread();
        m_input->PutInternal(Handle(signal));
    }

    /// Job: puts the signal aside until the state changes.
    void Save(Signal*& signal)
    {
        AssertOnDispatchThread();
        this->TraceJob("Save");
        m_input->PutSaved(Handle(std::exchange(signal, nullptr)));
    }

    /// Starts a one-shot timer that delivers timerSignalNumber after delayMs
    /// (100 ms resolution). A running timer of that number is not touched.
    void StartTimer(uint32_t timerSignalNumber, int32_t delayMs, char* payload, int32_t payloadLength)
    {
        AssertOnDispatchThread();
        typename Timer::Request request(
            new CFsmTimeSignal(_TIMEOUT, timerSignalNumber, delayMs, payload, payloadLength));
        request->SetOwner(this);
        TraceTimer(true, timerSignalNumber, request->GetRemainingTime());
        request->SetRepeatPeriod(0);
        m_timer->Add(std::move(request));
    }

    /// Stops every timer of that number, including an expiry already queued.
    void StopTimer(uint32_t timerSignalNumber)
    {
        AssertOnDispatchThread();
        CFsmTimeSignal stopRequest(_TIMEOUT, timerSignalNumber, 0, nullptr, 0);
        TraceTimer(false, timerSignalNumber, stopRequest.GetRemainingTime());
        m_timer->Stop(timerSignalNumber);
    }

    /// Proof that the dispatch thread still turns, without a timer or a
    /// signal of the machine: the timer thread posts a wake-up every period
    /// (none while the last one waits), and the dispatch thread runs `beat`
    /// whenever it takes a wake-up (its own, a timer's or a shutdown's),
    /// which is never dispatched and writes no trace line. A job that runs
    /// long holds the beats back. Set before StartFsm; `beat` must not block.
    void SetHeartbeat(std::chrono::milliseconds period, std::function<void()> beat)
    {
        m_heartbeatPeriod = period;
        m_heartbeat = std::move(beat);
    }

    /// Debug builds end the process here when the caller is not the
    /// dispatch thread while that thread runs.
    void AssertOnDispatchThread() const
    {
        assert(m_input->OnDispatchThread() && "job or job-only operation off the dispatch thread");
    }

    Input& GetInput() { return *m_input; }
    Timer& GetTimer() { return *m_timer; }

protected:
    /// Runs once on the thread that calls StartFsm, before the threads exist.
    virtual void InitJob() {}

    /// Runs on the dispatch thread after a job has moved the machine to
    /// another state (not after a transition that stays).
    virtual void StateEntered(uint32_t /*state*/) {}

    /// Looks up the transition, traces it, runs its job, moves to the next
    /// state, discards the signal with any payload the job did not take
    /// (unless the job took the whole signal), and releases the saved
    /// signals on a real state change.
    void Dispatch(Handle signal)
    {
        AssertOnDispatchThread();
        // The job sees the engine's signal variable; the handle keeps the
        // ownership until the job has run.
        Signal* current = signal.get();
        this->m_currentSignal = &current;
        const auto& state = this->m_stateTable[this->m_currentState - 1];
        const auto* header = state.transitions;
        const typename Base::Transition* match = nullptr;
        for (int32_t i = 1; i <= header->signalNumber; ++i) {
            if (header[i].signalNumber == current->GetSignalNumber()) {
                match = &header[i];
                break;
            }
        }
        const uint32_t next = match ? match->nextState : header->nextState;
        if (this->m_traceLog)
            TraceDispatch(current->GetSignalNumber(), state.name, this->StateName(next), match != nullptr);

        const auto job = match ? match->job : header->job;
        const int32_t number = current->GetSignalNumber();
        try {
            (static_cast<Control*>(this)->*job)(current);
        } catch (const std::exception& error) {
            // No exception leaves the dispatch thread: the failure is told
            // and the machine goes on as the table says.
            std::fprintf(stderr, "DADUdazav: the job for signal %d failed: %s.\n", number, error.what());
            std::fflush(stderr);
        }

        const uint32_t old = this->m_currentState;
        this->m_currentState = next;
        // A job that set the variable to null took the signal over; the
        // handle then lets it go and discards what the variable holds now.
        // A payload the job moved out is no longer in the signal.
        if (current != signal.get()) {
            static_cast<void>(signal.release());
            signal.reset(current);
        }
        signal.reset();
        this->m_currentSignal = nullptr;
        if (next != old) {
            m_input->ReleaseSaved();
            StateEntered(next);
        }
    }

private:
    void PostWakeUp() { m_input->PutExternal(Handle(new Signal(_TIMEHANDL, nullptr, 0)), false); }

    void TraceDispatch(int32_t number, const char* from, const char* to, bool matched)
    {
        char* line = this->m_dispatchLine;
        const std::size_t size = sizeof this->m_dispatchLine;
        std::size_t used = 0;
        line[0] = '\0';
        auto append = [&](const char* format, auto... args) {
            if (used >= size - 1)
                return;
            const int n = std::snprintf(line + used, size - used, format, args...);
            if (n > 0)
                used = std::min(size - 1, used + static_cast<std::size_t>(n));
        };
        const uint8_t flags = this->m_traceFlags;
        if (flags & 0x80)
            append("\n\n*F: %-12.12s ", this->m_name);
        if (flags & 0x02)
            append("S: %-17.17s ", FsmSignalName(this->m_signalNames, number).c_str());
        if (flags & 0x01)
            append(matched ? "St:  %-15.15s --> %-15.15s" : "ASt: %-15.15s --> %-15.15s", from, to);
        if (used > 0)
            this->m_traceLog->Append("%s", line);
    }

    void TraceTimer(bool started, uint32_t number, int32_t remaining)
    {
        if (!this->m_traceLog || !(this->m_traceFlags & 0x10))
            return;
        char line[512];
        const std::string name = FsmSignalName(this->m_signalNames, static_cast<int32_t>(number));
        std::snprintf(line, sizeof line,
                      started ? "*F: %-12.12s                      T+:  %-17.17s  Delay: %u"
                              : "*F: %-12.12s                      T-:  %-17.17s  Delay: %u",
                      this->m_name, name.c_str(), static_cast<unsigned>(remaining));
        this->m_traceLog->Append("%s", line);
    }

    void RunDispatchLoop()
    {
        m_input->SetDispatchThreadId(ACE_Thread::self());
        // A batch thread: woken by the thread that posts input, it does not
        // preempt it but waits for it to sleep or for the other core, which
        // saves a context switch per wake-up; its share of the CPU is as before.
        sched_param policy{};
        policy.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_BATCH, &policy);
        while (!m_threadManager->testcancel(m_input->GetDispatchThreadId())) {
            Handle signal;
            while (m_input->TakeInternal(signal)) {
                if (signal)
                    Dispatch(std::move(signal));
            }
            m_input->WaitForInput();
            if (m_input->TakeExternal(signal) && signal) {
                if (signal->GetSignalNumber() == _TIMEHANDL) {
                    signal.reset();
                    if (m_heartbeat) {
                        m_heartbeatPending.store(false, std::memory_order_relaxed);
                        m_heartbeat();
                    }
                } else {
                    Dispatch(std::move(signal));
                }
            }
        }
        m_input->DispatchThreadEnded();
    }

    void RunTimerLoop()
    {
        m_timer->SetTimerThreadId(ACE_Thread::self());
        const ACE_Time_Value tick(0, 100000);
        auto nextBeat = std::chrono::steady_clock::now() + m_heartbeatPeriod;
        while (!m_threadManager->testcancel(m_timer->GetTimerThreadId())) {
            m_timer->Tick();
            if (m_heartbeat && std::chrono::steady_clock::now() >= nextBeat) {
                nextBeat = std::chrono::steady_clock::now() + m_heartbeatPeriod;
                // A held dispatch thread finds one wake-up, not a pile of them.
                if (!m_heartbeatPending.exchange(true, std::memory_order_relaxed))
                    PostWakeUp();
            }
            ACE_OS::sleep(tick);
        }
    }

    static ACE_THR_FUNC_RETURN DispatchThread(void* self)
    {
        static_cast<CApplFsm*>(self)->RunDispatchLoop();
        return 0;
    }

    static ACE_THR_FUNC_RETURN TimerThread(void* self)
    {
        static_cast<CApplFsm*>(self)->RunTimerLoop();
        return 0;
    }

    std::unique_ptr<Input> m_input;
    std::unique_ptr<Timer> m_timer;
    std::unique_ptr<ACE_Thread_Manager> m_threadManager;
    /// Set before the threads start; then only read.
    std::chrono::milliseconds m_heartbeatPeriod{0};
    std::function<void()> m_heartbeat;
    std::atomic<bool> m_heartbeatPending{false};
};
