// When the low-space warning is given, repeated and taken back.

#include "CFreeSpaceAlarm.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Action = CFreeSpaceAlarm::Action;
using namespace std::chrono_literals;

TEST(CFreeSpaceAlarmTest, WarnsBelowTheMarkAtMostEveryTenMinutesAndOnceWhenBack)
{
    const struct {
        std::chrono::seconds at;
        uint64_t freeBytes;
        Action expected;
    } steps[] = {
        {0s, 2000, Action::None},        // above the mark
        {10s, 1000, Action::None},       // at the mark is not below it
        {20s, 999, Action::Warn},        // first reading below
        {30s, 500, Action::None},        // still low, within ten minutes
        {619s, 400, Action::None},       // 9 min 59 s after the warning
        {620s, 400, Action::Warn},       // ten minutes after it
        {630s, 1500, Action::Recovered}, // back above: one line
        {640s, 1500, Action::None},
        {650s, 10, Action::Warn},        // low again: at once, not ten minutes later
    };
    CFreeSpaceAlarm alarm;
    const CFreeSpaceAlarm::Clock::time_point start{};
    for (const auto& step : steps) {
        EXPECT_EQ(alarm.Check(step.freeBytes, 1000, start + step.at), step.expected) << "at " << step.at.count() << " s";
        EXPECT_EQ(alarm.Low(), step.freeBytes < 1000) << "at " << step.at.count() << " s";
    }
}

TEST(CFreeSpaceAlarmTest, AMarkOfZeroNeverWarns)
{
    CFreeSpaceAlarm alarm;
    EXPECT_EQ(alarm.Check(0, 0, CFreeSpaceAlarm::Clock::now()), Action::None);
}

}  // namespace
