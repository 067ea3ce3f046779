// The engine: queue order, saved signals, trace lines, timers and threads.

#include "CApplFsm.h"
#include "CCaptureTrace.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Test signal numbers; the transition tables below give each its row and job.
constexpr int32_t SIG_A = 1001;
constexpr int32_t SIG_B = 1002;
constexpr int32_t SIG_C = 1003;
constexpr int32_t SIG_POST = 1004;   // job posts SIG_B internally
constexpr int32_t SIG_MOVE = 1005;   // moves to state 2
constexpr int32_t SIG_STAY = 1006;   // matching row back to state 1
constexpr int32_t SIG_KEEP = 1007;   // job takes the signal over
constexpr int32_t SIG_TIMER = 1008;  // job starts a 300 ms timer
constexpr int32_t SIG_D = 1009;
constexpr int32_t SIG_LONG_JOB = 1010;   // job waits until the test lets it go
constexpr int32_t SIG_THROW = 1011;      // job throws

// A two-state machine whose jobs record (state, signal) pairs under a mutex, so tests can read
// them from their own thread while the dispatch thread writes.
class CTestFsm : public CApplFsm<CTestFsm, CVSXSignal> {
public:
    // The state table is set after the base is built, from the static tables below.
    CTestFsm(LogTrace* trace, unsigned mask) : CApplFsm("TESTMACHINE", 1, trace, mask)
    {
        m_stateTable = s_states;
    }

    // Threads stop in the body, before the mutex and vectors their jobs touch are destroyed.
    ~CTestFsm() override { StopThreads(); }

    void Record(CVSXSignal*& signal)
    {
        // Writes the Job: line only when the trace mask has bit 4, as DispatchLineFormats checks.
        TraceJob("Record %d", signal->GetSignalNumber());
        std::lock_guard<std::mutex> lock(m_mutex);
        // At job time the current state is still the one before the transition: SIG_MOVE records
        // state 1 although its row leads to 2.
        m_seen.push_back({GetCurrentState(), signal->GetSignalNumber()});
    }

    void PostB(CVSXSignal*& signal)
    {
        Record(signal);
        // Queued as internal input, so it runs before any signal already waiting in the external
        // queue.
        InternalInput(new CVSXSignal(SIG_B, nullptr, 0));
    }

    void Keep(CVSXSignal*& signal)
    {
        Record(signal);
        // Taking the pointer and leaving null in its place hands ownership to m_kept.
        m_kept.reset(std::exchange(signal, nullptr));
    }

    void ArmTimer(CVSXSignal*& signal)
    {
        Record(signal);
        StartTimer(SIG_C, 300, nullptr, 0);
    }

    void Hold(CVSXSignal*& signal)
    {
        Record(signal);
        m_holding = true;
        // Polls the atomic flag, so the dispatch thread stays inside this job until the test sets
        // m_letGo.
        while (!m_letGo)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_holding = false;
    }

    void Throw(CVSXSignal*& signal)
    {
        Record(signal);
        throw std::runtime_error("no memory left");
    }

    std::vector<uint32_t> Entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

    std::vector<std::pair<uint32_t, int32_t>> Seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

    using CApplFsm::Dispatch;
    // Holds the signal that Keep took from the engine.
    Handle m_kept;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_letGo{false};

protected:
    // The engine calls this only on a real change of state, as
    // StateEnteredFollowsRealStateChangesOnly shows.
    void StateEntered(uint32_t state) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entered.push_back(state);
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<uint32_t, int32_t>> m_seen;
    std::vector<uint32_t> m_entered;

    static const SFsmTransition<CTestFsm, CVSXSignal> s_state1[];
    static const SFsmTransition<CTestFsm, CVSXSignal> s_state2[];
    static const SFsmState<CTestFsm, CVSXSignal> s_states[];
};

// The first row is a header: its first field counts the rows that follow (10 here), and it also
// serves as the default row for signals without a row of their own. In each row the second field
// is the next state. The Save rows hold SIG_A, SIG_D and SIG_C in state 1.
const SFsmTransition<CTestFsm, CVSXSignal> CTestFsm::s_state1[] = {
    {10, 1, &CTestFsm::Record},
    {SIG_A, 1, &CTestFsm::Save},
    {SIG_D, 1, &CTestFsm::Save},
    {SIG_B, 1, &CTestFsm::Record},
    {SIG_C, 1, &CTestFsm::Save},
    {SIG_POST, 1, &CTestFsm::PostB},
    {SIG_MOVE, 2, &CTestFsm::Record},
    {SIG_KEEP, 1, &CTestFsm::Keep},
    {SIG_TIMER, 2, &CTestFsm::ArmTimer},
    {SIG_LONG_JOB, 1, &CTestFsm::Hold},
    {SIG_THROW, 2, &CTestFsm::Throw},
};

const SFsmTransition<CTestFsm, CVSXSignal> CTestFsm::s_state2[] = {
    {1, 2, &CTestFsm::Record},
    {SIG_STAY, 1, &CTestFsm::Record},
};

const SFsmState<CTestFsm, CVSXSignal> CTestFsm::s_states[] = {
    {s_state1, "FIRST"},
    {s_state2, "SECOND"},
};

// A signal with no payload.
CTestFsm::Handle NewSignal(int32_t number)
{
    return CTestFsm::Handle(new CVSXSignal(number, nullptr, 0));
}

void Post(CTestFsm& fsm, int32_t number)
{
    CVSXSignal* signal = NewSignal(number).release();
    // true appends to the back of the external queue; false puts the signal in front, as the
    // eleventh-signal test shows.
    fsm.ExternalInput(signal, true);
}

using Seen = std::vector<std::pair<uint32_t, int32_t>>;

}  // namespace

TEST(CApplFsm, InternalSignalsRunBeforeWaitingExternalOnesAndWakeUpIsNeverDispatched)
{
    CTestFsm fsm(nullptr, 0);
    // Queued before the threads start: StartFsm's wake-up goes in front of them.
    Post(fsm, SIG_POST);
    Post(fsm, SIG_MOVE);
    fsm.StartFsm(0);
    // SIG_B, posted by the job, runs in state 1, before SIG_MOVE, which was
    // already waiting in the external queue.
    ASSERT_TRUE(dadutest::WaitFor([&] { return fsm.Seen().size() == 3; }));
    // Order traced: SIG_POST runs, its job queues SIG_B internally, SIG_B runs, and only then does
    // SIG_MOVE run.
    EXPECT_EQ(fsm.Seen(), (Seen{{1, SIG_POST}, {1, SIG_B}, {1, SIG_MOVE}}));
}

TEST(CApplFsm, SavedSignalsReturnInReverseOrderOnlyOnARealStateChange)
{
    CTestFsm fsm(nullptr, 0);
    fsm.Dispatch(NewSignal(SIG_A));
    fsm.Dispatch(NewSignal(SIG_D));
    // SIG_A, SIG_D and SIG_C all hit Save rows in state 1 and are held back.
    fsm.Dispatch(NewSignal(SIG_C));
    fsm.Dispatch(NewSignal(SIG_KEEP));  // matching row, same state: nothing released
    EXPECT_EQ(fsm.GetInput().InternalSize(), 0u);

    // The real change from 1 to 2 puts all three saved signals on the internal queue.
    fsm.Dispatch(NewSignal(SIG_MOVE));
    ASSERT_EQ(fsm.GetInput().InternalSize(), 3u);
    std::vector<int32_t> order;
    CTestFsm::Handle signal;
    while (fsm.GetInput().TakeInternal(signal))
        order.push_back(signal->GetSignalNumber());
    // The last saved comes out first: C, D, A.
    EXPECT_EQ(order, (std::vector<int32_t>{SIG_C, SIG_D, SIG_A}));
}

TEST(CApplFsm, StateEnteredFollowsRealStateChangesOnly)
{
    CTestFsm fsm(nullptr, 0);
    fsm.Dispatch(NewSignal(SIG_B));     // state 1 to 1
    fsm.Dispatch(NewSignal(SIG_MOVE));  // 1 to 2
    fsm.Dispatch(NewSignal(SIG_A));     // default row of state 2, stays
    fsm.Dispatch(NewSignal(SIG_STAY));  // 2 to 1
    // Only the two real changes are reported, not the 1-to-1 step or the default row that stays in
    // 2.
    EXPECT_EQ(fsm.Entered(), (std::vector<uint32_t>{2, 1}));
}

TEST(CApplFsm, AJobThatTakesTheSignalKeepsIt)
{
    CTestFsm fsm(nullptr, 0);
    char* payload = new char[3]{'a', 'b', 'c'};
    fsm.Dispatch(CTestFsm::Handle(new CVSXSignal(SIG_KEEP, payload, 3)));
    ASSERT_NE(fsm.m_kept, nullptr);
    EXPECT_EQ(fsm.m_kept->GetSignalNumber(), SIG_KEEP);
    ASSERT_EQ(fsm.m_kept->GetPayloadLength(), 3);
    // The bytes still read abc through the kept handle, so the engine did not free the signal
    // after the job.
    EXPECT_EQ(std::string(fsm.m_kept->GetPayload(), 3), "abc");
}

TEST(CApplFsm, AJobThatThrowsIsToldAndTheMachineGoesOnAsTheTableSays)
{
    CTestFsm fsm(nullptr, 0);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(fsm.Dispatch(NewSignal(SIG_THROW)));
    const std::string err = testing::internal::GetCapturedStderr();
    // The engine catches the exception and prints the signal number and the exception's text to
    // stderr. It still moves to 2, the state its row gives.
    EXPECT_EQ(err, "DADUdazav: the job for signal 1011 failed: no memory left.\n");
    EXPECT_EQ(fsm.GetCurrentState(), 2u);
    fsm.Dispatch(NewSignal(SIG_STAY));
    EXPECT_EQ(fsm.Seen(), (Seen{{1, SIG_THROW}, {2, SIG_STAY}}));
}

TEST(CApplFsm, DispatchLineFormats)
{
    struct Case {
        unsigned mask;
        int32_t signal;
        std::string line;
    };
    // Bit 1 of the mask adds the state part, bit 2 the signal part and bit 4 the second, job line.
    // A known signal prints by name, and a test number prints by its digits.
    const Case cases[] = {
        {4, SIG_MOVE, "\n\n*F: TESTMACHINE  "},
        {31, SIG_MOVE, "\n\n*F: TESTMACHINE  S: 1005              St:  FIRST           --> SECOND         "},
        {31, THVSX_6, "\n\n*F: TESTMACHINE  S: THVSX_6           ASt: FIRST           --> FIRST          "},
        {3, NEW_FILE_TIMEOUT, "\n\n*F: TESTMACHINE  S: NEW_FILE_TIMEOUT  ASt: FIRST           --> FIRST          "},
        {1, SIG_MOVE, "\n\n*F: TESTMACHINE  St:  FIRST           --> SECOND         "},
    };
    for (const Case& c : cases) {
        CCaptureTrace trace;
        CTestFsm fsm(&trace, c.mask);
        fsm.Dispatch(NewSignal(c.signal));
        const auto lines = trace.Lines();
        ASSERT_GE(lines.size(), 1u) << c.mask;
        EXPECT_EQ(lines[0], c.line) << "mask " << c.mask;
        const bool jobLine = lines.size() == 2;
        // A second line appears exactly when bit 4 is set.
        EXPECT_EQ(jobLine, (c.mask & 4) != 0) << c.mask;
        if (jobLine) {
            EXPECT_EQ(lines[1], "*F: TESTMACHINE                       Job: Record " + std::to_string(c.signal));
        }
    }
}

TEST(CApplFsm, NoTraceLogMeansNoLines)
{
    // With a trace log and every bit set, the two dispatches write lines...
    CCaptureTrace trace;
    CTestFsm traced(&trace, 31);
    traced.Dispatch(NewSignal(SIG_MOVE));
    traced.Dispatch(NewSignal(SIG_STAY));
    EXPECT_FALSE(trace.Lines().empty());

    // ...without one they write nothing anywhere, and the jobs run the same.
    Seen seen;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        CTestFsm fsm(nullptr, 31);
        fsm.Dispatch(NewSignal(SIG_MOVE));
        fsm.Dispatch(NewSignal(SIG_STAY));
        seen = fsm.Seen();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen.size(), 2u);
    // The jobs see the same states and signals with and without a trace log.
    EXPECT_EQ(seen, traced.Seen());
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST(CApplFsm, EleventhWaitingExternalSignalIsReported)
{
    CCaptureTrace trace;
    CTestFsm fsm(&trace, 0);  // the queue-length line does not depend on the mask
    // Ten waiting signals stay silent; the report starts when the queue reaches 11.
    for (int i = 0; i < 10; ++i)
        Post(fsm, THVSX_178);
    EXPECT_TRUE(trace.Lines().empty());
    Post(fsm, THVSX_179);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0], "\n*ExternalQ Input: THVSX_179. Queue size: 11\n");
    // A signal put in front is not reported.
    CVSXSignal* front = NewSignal(-1).release();
    fsm.ExternalInput(front, false);
    EXPECT_EQ(trace.Lines().size(), 1u);
}

TEST(CApplFsmTimer, ExpiresOnTickFloorOfDelayOver100PlusOne)
{
    CTestFsm fsm(nullptr, 0);
    // 1000 ms with 100 ms ticks: the remaining time drops 100 per tick, reaches 0 on tick 10 and
    // fires on tick 11, which is floor(1000/100)+1.
    fsm.StartTimer(SIG_C, 1000, nullptr, 0);
    fsm.GetTimer().Tick();
    EXPECT_EQ(fsm.GetTimer().RemainingTimes(SIG_C), std::list<int32_t>{900});
    for (int tick = 2; tick <= 10; ++tick)
        fsm.GetTimer().Tick();
    EXPECT_EQ(fsm.GetTimer().RemainingTimes(SIG_C), std::list<int32_t>{0});
    EXPECT_EQ(fsm.GetInput().InternalSize(), 0u);
    fsm.GetTimer().Tick();
    EXPECT_TRUE(fsm.GetTimer().RemainingTimes(SIG_C).empty());
    ASSERT_EQ(fsm.GetInput().InternalSize(), 1u);
    EXPECT_EQ(fsm.GetInput().ExternalSize(), 1u);  // the wake-up

    CTestFsm::Handle expired;
    ASSERT_TRUE(fsm.GetInput().TakeInternal(expired));
    EXPECT_EQ(expired->GetSignalNumber(), SIG_C);
    EXPECT_TRUE(expired->IsFromTimer());
    EXPECT_EQ(expired->GetPayload(), nullptr);
    CTestFsm::Handle wake;
    ASSERT_TRUE(fsm.GetInput().TakeExternal(wake));
    // The timer's wake-up is an external signal, which makes the dispatch thread take the expiry
    // off the internal queue.
    EXPECT_EQ(wake->GetSignalNumber(), _TIMEHANDL);
}

TEST(CApplFsmTimer, SameTickExpiriesKeepStartOrderAndZeroDelayExpiresOnFirstTick)
{
    CTestFsm fsm(nullptr, 0);
    fsm.StartTimer(SIG_B, 50, nullptr, 0);
    // Delay 0 fires on the first tick, and so does 50 (floor(50/100)+1 = 1); both come out in the
    // order they were started.
    fsm.StartTimer(SIG_A, 0, nullptr, 0);
    fsm.GetTimer().Tick();
    CTestFsm::Handle first;
    CTestFsm::Handle second;
    ASSERT_TRUE(fsm.GetInput().TakeInternal(first));
    ASSERT_TRUE(fsm.GetInput().TakeInternal(second));
    EXPECT_EQ(first->GetSignalNumber(), SIG_B);
    EXPECT_EQ(second->GetSignalNumber(), SIG_A);
    // Each expiry brings its own wake-up.
    EXPECT_EQ(fsm.GetInput().ExternalSize(), 2u);
}

TEST(CApplFsmTimer, StopRemovesRunningTimersAndQueuedExpiries)
{
    CTestFsm fsm(nullptr, 0);
    fsm.StartTimer(SIG_C, 100, nullptr, 0);
    fsm.StartTimer(SIG_C, 100, nullptr, 0);  // twice: two timers
    fsm.StartTimer(SIG_A, 5000, nullptr, 0);
    fsm.GetTimer().Tick();
    fsm.GetTimer().Tick();
    // Delay 100 fires on tick 2 (floor(100/100)+1), so both SIG_C timers are delivered while the
    // SIG_A timer runs on.
    EXPECT_EQ(fsm.GetInput().InternalSize(), 2u);  // both delivered
    fsm.StartTimer(SIG_C, 1000, nullptr, 0);
    // Removes the new running SIG_C timer and the two expiries that were delivered but not yet
    // dispatched, leaving SIG_A alone.
    fsm.StopTimer(SIG_C);
    EXPECT_EQ(fsm.GetInput().InternalSize(), 0u);
    EXPECT_TRUE(fsm.GetTimer().RemainingTimes(SIG_C).empty());
    EXPECT_EQ(fsm.GetTimer().RemainingTimes(SIG_A).size(), 1u);
}

TEST(CApplFsmTimer, TimerPayloadIsCopiedIntoTheDeliveredSignal)
{
    CTestFsm fsm(nullptr, 0);
    char* payload = new char[2]{'o', 'k'};
    fsm.StartTimer(SIG_A, 0, payload, 2);
    fsm.GetTimer().Tick();
    CTestFsm::Handle expired;
    ASSERT_TRUE(fsm.GetInput().TakeInternal(expired));
    ASSERT_EQ(expired->GetPayloadLength(), 2);
    // The delivered signal carries the same two bytes as the payload given to StartTimer.
    EXPECT_EQ(std::string(expired->GetPayload(), 2), "ok");
}

TEST(CApplFsmTimer, TimerLines)
{
    CCaptureTrace trace;
    // Bit 16 enables timer lines. A stop prints Delay: 0.
    CTestFsm fsm(&trace, 16);
    fsm.StartTimer(WAIT_DATA_TIMEOUT, 20000, nullptr, 0);
    fsm.StopTimer(WAIT_DATA_TIMEOUT);
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "*F: TESTMACHINE                       T+:  WAIT_DATA_TIMEOUT  Delay: 20000");
    EXPECT_EQ(lines[1], "*F: TESTMACHINE                       T-:  WAIT_DATA_TIMEOUT  Delay: 0");

    CCaptureTrace quiet;
    // Mask 15 has every lower bit but not 16, so timer lines are written only when bit 16 is set.
    CTestFsm untraced(&quiet, 15);
    untraced.StartTimer(WAIT_DATA_TIMEOUT, 20000, nullptr, 0);
    EXPECT_TRUE(quiet.Lines().empty());
}

TEST(CApplFsmThreads, TimerThreadDeliversAndStopThreadsEndsBothThreads)
{
    CTestFsm fsm(nullptr, 0);
    fsm.StartFsm(0);
    Post(fsm, SIG_TIMER);  // starts a 300 ms timer and moves to state 2
    ASSERT_TRUE(dadutest::WaitFor([&] { return fsm.Seen().size() == 2; }));
    // Nobody calls Tick here, so the SIG_C expiry in state 2 shows that the timer thread ticks by
    // itself.
    EXPECT_EQ(fsm.Seen()[1], (std::pair<uint32_t, int32_t>{2, SIG_C}));
    EXPECT_TRUE(fsm.StopThreads());
}

TEST(CApplFsmThreads, HeartbeatRunsOnTheDispatchThreadWithoutDispatchOrTraceLine)
{
    CCaptureTrace trace;
    CTestFsm fsm(&trace, 31);
    std::atomic<int> beats{0};
    std::atomic<int> offThread{0};
    // Counts any heartbeat call made off the dispatch thread; there must be none.
    fsm.SetHeartbeat(std::chrono::milliseconds(100), [&] {
        if (!fsm.GetInput().OnDispatchThread())
            ++offThread;
        ++beats;
    });
    fsm.StartFsm(0);
    ASSERT_TRUE(dadutest::WaitFor([&] { return beats >= 5; }));
    EXPECT_TRUE(fsm.StopThreads());
    EXPECT_EQ(offThread, 0);
    EXPECT_TRUE(fsm.Seen().empty()) << "a wake-up is never dispatched";
    EXPECT_TRUE(trace.Lines().empty()) << trace.Lines().front();
}

TEST(CApplFsmThreads, AJobThatRunsLongHoldsTheBeatsBackAndFindsOneWakeUpWaiting)
{
    CTestFsm fsm(nullptr, 0);
    std::atomic<int> beats{0};
    fsm.SetHeartbeat(std::chrono::milliseconds(100), [&] { ++beats; });
    fsm.StartFsm(0);
    ASSERT_TRUE(dadutest::WaitFor([&] { return beats >= 2; }));

    Post(fsm, SIG_LONG_JOB);
    ASSERT_TRUE(dadutest::WaitFor([&] { return fsm.m_holding.load(); }));
    // The beat count once the job is known to be running; no beat may follow until the job ends.
    const int held = beats;
    // Ten heartbeat periods: the timer thread keeps ticking, the dispatch
    // thread does not turn.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(beats, held);
    EXPECT_LE(fsm.GetInput().ExternalSize(), 1u) << "one wake-up waits, not one per period";

    // Releasing the job lets the dispatch thread take the waiting wake-up and resume the beats.
    fsm.m_letGo = true;
    EXPECT_TRUE(dadutest::WaitFor([&] { return beats >= held + 2; })) << "the beats come back";
    EXPECT_TRUE(fsm.StopThreads());
}

namespace {

// A header row that miscounts its rows is caught at compile time.
constexpr SFsmTransition<CTestFsm, CVSXSignal> kCounted[] = {
    {2, 1, &CTestFsm::Record},
    {SIG_A, 1, &CTestFsm::Record},
    {SIG_B, 1, &CTestFsm::Record},
};
// The header says 3, but only 2 rows follow.
constexpr SFsmTransition<CTestFsm, CVSXSignal> kOneShort[] = {
    {3, 1, &CTestFsm::Record},
    {SIG_A, 1, &CTestFsm::Record},
    {SIG_B, 1, &CTestFsm::Record},
};
// The header says 1, but 2 rows follow.
constexpr SFsmTransition<CTestFsm, CVSXSignal> kOneOver[] = {
    {1, 1, &CTestFsm::Record},
    {SIG_A, 1, &CTestFsm::Record},
    {SIG_B, 1, &CTestFsm::Record},
};
constexpr SFsmTransition<CTestFsm, CVSXSignal> kHeaderOnly[] = {
    {0, 1, &CTestFsm::Record},
};
// static_assert needs FsmRowCountMatches to be usable in a constant expression.
static_assert(FsmRowCountMatches(kCounted), "a header that counts its rows");
static_assert(FsmRowCountMatches(kHeaderOnly), "a state with only its default row");
static_assert(!FsmRowCountMatches(kOneShort), "a header that promises a row too many");
static_assert(!FsmRowCountMatches(kOneOver), "a header that leaves a row out");

}  // namespace

TEST(CApplFsmThreads, AfterStopThreadsTheOwnerMayStopTimers)
{
    // The shutdown stops the timers on the main thread once the framework's
    // threads have ended.
    CTestFsm fsm(nullptr, 0);
    fsm.StartFsm(0);
    Post(fsm, SIG_TIMER);
    ASSERT_TRUE(dadutest::WaitFor([&] { return fsm.Seen().size() == 1; }));
    ASSERT_TRUE(fsm.StopThreads());
    // Allowed off the dispatch thread because both threads have already ended, unlike in the death
    // test below.
    fsm.StopTimer(SIG_C);
    EXPECT_TRUE(fsm.GetTimer().RemainingTimes(SIG_C).empty());
}

#ifndef NDEBUG
TEST(CApplFsmThreadsDeathTest, JobOnlyOperationsOffTheRunningDispatchThreadStopADebugBuild)
{
    // The threadsafe style re-runs the test binary for each death check, which suits a process
    // that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* label;
        void (*call)(CTestFsm&);
    };
    const Case cases[] = {
        {"StartTimer", [](CTestFsm& fsm) { fsm.StartTimer(SIG_C, 1000, nullptr, 0); }},
        {"StopTimer", [](CTestFsm& fsm) { fsm.StopTimer(SIG_C); }},
        {"InternalInput", [](CTestFsm& fsm) { fsm.InternalInput(NewSignal(SIG_B).release()); }},
        {"Dispatch", [](CTestFsm& fsm) { fsm.Dispatch(NewSignal(SIG_B)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // If the call does not abort, or WaitFor gives up, the child prints and exits with status
        // 0, so the death expectation fails.
        EXPECT_DEATH(
            {
                CTestFsm fsm(nullptr, 0);
                fsm.StartFsm(0);
                Post(fsm, SIG_B);  // once a job has run, the dispatch thread is known
                if (dadutest::WaitFor([&] { return fsm.Seen().size() == 1; }))
                    c.call(fsm);
                std::fprintf(stderr, "still running\n");
                std::fflush(stderr);
                std::_Exit(0);
            },
            "off the dispatch thread");
    }
}
#endif
