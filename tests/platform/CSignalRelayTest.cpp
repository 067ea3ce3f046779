#include "CSignalRelay.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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
