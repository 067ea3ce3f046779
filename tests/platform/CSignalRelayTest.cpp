#include "CSignalRelay.h"

#include "CGuardedPointer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

/// Signal numbers the relay delivered, and the thread it delivered them on.
class CReceived {
public:
    void Add(int signalNumber)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signals.push_back(signalNumber);
        m_thread = std::this_thread::get_id();
    }
    std::vector<int> Signals() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_signals;
    }
    std::thread::id Thread() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_thread;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_signals;
    std::thread::id m_thread;
};

void (*CurrentHandler(int signalNumber))(int)
{
    struct sigaction action;
    ::sigaction(signalNumber, nullptr, &action);
    return action.sa_handler;
}

TEST(CSignalRelayTest, RelaysTermAndIntToTheHandlerThread)
{
    CReceived received;
    CSignalRelay relay([&](int signalNumber) { received.Add(signalNumber); });
    ASSERT_TRUE(relay.Install());

    ASSERT_EQ(0, ::raise(SIGTERM));
    ASSERT_TRUE(dadutest::WaitFor([&] { return received.Signals().size() == 1; }));
    ASSERT_EQ(0, ::kill(::getpid(), SIGINT));
    ASSERT_TRUE(dadutest::WaitFor([&] { return received.Signals().size() == 2; }));

    EXPECT_EQ((std::vector<int>{SIGTERM, SIGINT}), received.Signals());
    EXPECT_NE(std::this_thread::get_id(), received.Thread());
}

TEST(CSignalRelayTest, OneRelayPerProcess)
{
    CSignalRelay first([](int) {});
    ASSERT_TRUE(first.Install());
    EXPECT_FALSE(first.Install());
    CSignalRelay second([](int) {});
    EXPECT_FALSE(second.Install());
}

TEST(CSignalRelayTest, DestructionRestoresThePreviousHandlers)
{
    const auto oldInt = CurrentHandler(SIGINT);
    const auto oldTerm = CurrentHandler(SIGTERM);
    {
        CSignalRelay relay([](int) {});
        ASSERT_TRUE(relay.Install());
        EXPECT_NE(oldInt, CurrentHandler(SIGINT));
        EXPECT_NE(oldTerm, CurrentHandler(SIGTERM));
    }
    EXPECT_EQ(oldInt, CurrentHandler(SIGINT));
    EXPECT_EQ(oldTerm, CurrentHandler(SIGTERM));

    // The slot is free again for a new relay.
    CReceived received;
    CSignalRelay next([&](int signalNumber) { received.Add(signalNumber); });
    ASSERT_TRUE(next.Install());
    ASSERT_EQ(0, ::raise(SIGINT));
    EXPECT_TRUE(dadutest::WaitFor([&] { return received.Signals() == std::vector<int>{SIGINT}; }));
}

TEST(CSignalRelayTest, AThrowingHandlerDoesNotEndTheRelay)
{
    CReceived received;
    CSignalRelay relay([&](int signalNumber) {
        received.Add(signalNumber);
        throw std::runtime_error("handler failed");
    });
    ASSERT_TRUE(relay.Install());
    ASSERT_EQ(0, ::raise(SIGTERM));
    ASSERT_TRUE(dadutest::WaitFor([&] { return received.Signals().size() == 1; }));
    ASSERT_EQ(0, ::raise(SIGTERM));
    EXPECT_TRUE(dadutest::WaitFor([&] { return received.Signals().size() == 2; }));
}

/// What the relay's handler posts to, like the running logger: an object
/// the main thread deletes at shutdown.
class CPostTarget {
public:
    void Post() { ++m_posts; }
    int Posts() const { return m_posts; }

private:
    int m_posts = 0;  // plain on purpose: a use after deletion is a race the sanitizers see
};

TEST(CSignalRelayTest, TheHandlersTargetIsNeverDeletedUnderIt)
{
    // The main thread clears the target and deletes it while a signal is
    // being handled. The clear must wait for the handler: a handler that
    // could still see "cleared" while using the target would use it after
    // deletion.
    CGuardedPointer<CPostTarget> current;
    std::atomic<int> handled{0};
    std::atomic<bool> posting{false};
    std::atomic<bool> clearing{false};
    std::atomic<bool> cleared{false};
    std::atomic<bool> usedAfterClear{false};
    CSignalRelay relay([&](int) {
        const auto target = current.Use();
        if (target != nullptr) {
            target->Post();
            posting = true;
            dadutest::WaitFor([&] { return clearing.load(); });
            // Long enough for a clear that does not wait to return.
            if (dadutest::WaitFor([&] { return cleared.load(); }, std::chrono::seconds(1)))
                usedAfterClear = true;
            target->Post();
        }
        ++handled;
    });
    ASSERT_TRUE(relay.Install());

    auto* target = new CPostTarget;
    current.Set(target);
    ASSERT_EQ(0, ::raise(SIGTERM));
    ASSERT_TRUE(dadutest::WaitFor([&] { return posting.load(); }));
    clearing = true;
    current.Set(nullptr);
    cleared = true;
    EXPECT_EQ(target->Posts(), 2) << "the clear returned before the handler was done";
    delete target;
    EXPECT_FALSE(usedAfterClear);

    // A later signal finds no target and is still handled.
    ASSERT_EQ(0, ::raise(SIGINT));
    EXPECT_TRUE(dadutest::WaitFor([&] { return handled.load() == 2; }));
}

/// True when `signalNumber` is blocked in the calling thread.
bool Blocked(int signalNumber)
{
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signalNumber) == 1;
}

TEST(CSignalRelayTest, ReservedSignalsReachOnlyTheRelayThread)
{
    // In a child: the reserve changes the mask of the thread that calls it.
    std::string report;
    ASSERT_TRUE(dadutest::ReportFromChild(
        [] {
            if (!CSignalRelay::ReserveSignals())
                return std::string("reserve failed");
            CReceived received;
            CSignalRelay relay([&](int signalNumber) { received.Add(signalNumber); });
            if (!relay.Install())
                return std::string("install failed");
            // A thread started afterwards keeps both signals blocked, as a
            // receiver or the dispatch thread would.
            bool workerBlocked = false;
            std::thread([&] { workerBlocked = Blocked(SIGINT) && Blocked(SIGTERM); }).join();
            if (!workerBlocked)
                return std::string("a later thread does not block the signals");
            // Every thread here but the relay blocks them: only the relay
            // thread can take a request sent to the process.
            ::kill(::getpid(), SIGTERM);
            ::kill(::getpid(), SIGINT);
            if (!dadutest::WaitFor([&] { return received.Signals().size() == 2; }))
                return std::string("the relay thread did not take the signals");
            CSignalRelay::ReleaseSignals();
            return std::string(Blocked(SIGTERM) || Blocked(SIGINT) ? "still blocked after release" : "ok");
        },
        report));
    EXPECT_EQ(report, "ok");
}

TEST(CSignalRelayTest, DestroyingWithoutInstallOrSignalsReturns)
{
    { CSignalRelay unused([](int) {}); }
    {
        CSignalRelay idle([](int) {});
        ASSERT_TRUE(idle.Install());
    }
    SUCCEED();
}

}  // namespace
