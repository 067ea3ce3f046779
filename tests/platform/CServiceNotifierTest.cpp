// The notify protocol as the service manager receives it: one datagram per
// message on the socket NOTIFY_SOCKET names, and nothing without it.

#include "CNotifyListener.h"
#include "CServiceNotifier.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using dadutest::CNotifyListener;
using dadutest::CScopedEnv;

// Each call sends one datagram. Status replaces control bytes such as the newline with spaces, so
// "received 3\nlogged 3" arrives as "received 3 logged 3".
TEST(CServiceNotifier, EachMessageIsOneDatagramOnTheNotifySocket)
{
    CNotifyListener listener;
    ASSERT_TRUE(listener.Bound());
    CScopedEnv socket("NOTIFY_SOCKET", listener.Path().c_str());
    EXPECT_TRUE(CServiceNotifier::Enabled());

    CServiceNotifier::Ready();
    CServiceNotifier::Status("logging: received 3\nlogged 3");
    CServiceNotifier::WatchdogPing();
    CServiceNotifier::Stopping();
    // WaitCount is given an empty text and a count of four, one for each call above, before the
    // order is checked.
    ASSERT_TRUE(listener.WaitCount("", 4));
    std::vector<std::string> texts;
    for (const auto& message : listener.Messages())
        texts.push_back(message.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"READY=1", "STATUS=logging: received 3 logged 3", "WATCHDOG=1",
                                                "STOPPING=1"}));
}

TEST(CServiceNotifier, NothingIsSentAndNoWatchdogWithoutANotifySocket)
{
    CNotifyListener listener;
    ASSERT_TRUE(listener.Bound());
    // With NOTIFY_SOCKET removed, Enabled is false and WatchdogInterval is zero even though
    // WATCHDOG_USEC is set. The listener's empty inbox shows that no datagram left the process.
    CScopedEnv socket("NOTIFY_SOCKET", nullptr);
    CScopedEnv watchdog("WATCHDOG_USEC", "1000000");
    EXPECT_FALSE(CServiceNotifier::Enabled());
    EXPECT_EQ(CServiceNotifier::WatchdogInterval().count(), 0);
    CServiceNotifier::Ready();
    CServiceNotifier::WatchdogPing();
    EXPECT_TRUE(listener.Messages().empty());
}

TEST(CServiceNotifier, WatchdogIntervalComesFromTheServiceManager)
{
    CNotifyListener listener;
    CScopedEnv socket("NOTIFY_SOCKET", listener.Path().c_str());
    struct Case {
        const char* usec;
        long long expected;
    };
    // Microseconds pass through unchanged, while unset, zero and non-numeric values all give a
    // zero interval.
    const Case cases[] = {{"120000000", 120000000}, {"250000", 250000}, {nullptr, 0}, {"0", 0}, {"ten", 0}};
    for (const Case& c : cases) {
        CScopedEnv watchdog("WATCHDOG_USEC", c.usec);
        EXPECT_EQ(CServiceNotifier::WatchdogInterval().count(), c.expected) << (c.usec ? c.usec : "unset");
    }
}

TEST(CServiceNotifier, StatusTextHasNoControlBytes)
{
    // Newline, carriage return, tab and DEL each become one space. The split literal keeps "e"
    // from being read as a further hex digit of \x7f.
    EXPECT_EQ(CServiceNotifier::StatusText("a\nb\rc\td\x7f" "e"), "a b c d e");
    EXPECT_EQ(CServiceNotifier::StatusText("plain: 1, 2"), "plain: 1, 2");
}
