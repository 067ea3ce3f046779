// Spaced-out lines of refused input: when a line is written, and how many
// datagrams it stands for.

#include "CLineThrottle.h"
#include "CommandSentence.h"
#include "NetTestHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using nettest::CRecordingFsm;
using nettest::CRecordingTrace;

namespace {

using namespace std::chrono_literals;

TEST(CLineThrottle, WritesAtOnceAfterAQuietSpellAndCountsWhatItHeldBack)
{
    const CLineThrottle::Clock::time_point t0{};
    const struct {
        std::chrono::milliseconds at;
        uint64_t standsFor;  // 0: held back
    } steps[] = {
        {0ms, 1},      // the first line at once
        {10ms, 0},     // held back within the second
        {500ms, 0},
        {999ms, 0},
        {1000ms, 4},   // a second after the last line: this one and three held
        {1001ms, 0},
        {5000ms, 2},   // after a quiet spell: at once, with the one held
        {9000ms, 1},   // nothing held: stands for itself
    };
    CLineThrottle throttle;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        EXPECT_EQ(throttle.Admit(t0 + step.at), step.standsFor);
    }
    EXPECT_EQ(throttle.TakeHeld(), 0u);
    EXPECT_EQ(throttle.Admit(t0 + 9100ms), 0u);
    EXPECT_EQ(throttle.Admit(t0 + 9200ms), 0u);
    EXPECT_EQ(throttle.TakeHeld(), 2u);
    EXPECT_EQ(throttle.TakeHeld(), 0u);
}

TEST(CLineThrottle, FloodGivesFewLinesWhoseCountsAddUpWithTheLastLine)
{
    CRecordingTrace trace;
    CRecordingFsm fsm(&trace, 8);
    CLineThrottle throttle;
    const std::string datagram = "$THVSX,2031,#THB\n\r";
    const int sent = 20000;
    for (int i = 0; i < sent; ++i)
        ParseCommandSentence(fsm, datagram.data(), datagram.size(), &throttle);
    TraceHeldLines(fsm, throttle, "Command datagram dropped");
    EXPECT_EQ(fsm.Count(), 0u);

    // Each line stands for one datagram, for the number it says, or is the
    // last line with the count still held back.
    uint64_t counted = 0;
    const std::vector<std::string> lines = trace.Lines();
    for (const std::string& line : lines) {
        ASSERT_NE(line.find("Command datagram dropped"), std::string::npos) << line;
        unsigned long long n = 0;
        const std::size_t at = line.find(" datagrams since the last line");
        if (at == std::string::npos) {
            EXPECT_NE(line.find("sentence number 2031 is not a command"), std::string::npos) << line;
            n = 1;
        } else {
            const std::size_t start = line.find_last_of("( ", at - 1) + 1;
            n = std::stoull(line.substr(start, at - start));
        }
        counted += n;
    }
    EXPECT_EQ(counted, static_cast<uint64_t>(sent));
    // However slow the machine, 20,000 parses take far fewer seconds than
    // there are datagrams: most were counted, not written.
    EXPECT_LT(lines.size(), 200u);
    EXPECT_GE(lines.size(), 2u);  // the first at once, and the held count
}

}  // namespace
