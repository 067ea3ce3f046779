// The durability settings as the environment gives them.

#include "CSyncSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;

// The interval is decimal seconds, fractions allowed, from 0 to 86400 inclusive. Units, spaces,
// signs, "nan", a lone dot and two dots are rejected.
TEST(CSyncSettingsTest, IntervalIsSecondsUpToADay)
{
    const struct {
        const char* text;
        bool ok;
        long long ms;
    } cases[] = {
        {"1", true, 1000},   {"0", true, 0},      {"0.25", true, 250}, {"86400", true, 86400000},
        {"86401", false, 0}, {"", false, 0},      {"-1", false, 0},    {"1s", false, 0},
        {".", false, 0},     {"1.2.3", false, 0}, {" 1", false, 0},    {"nan", false, 0},
    };
    for (const auto& c : cases) {
        // -7 cannot be a parsed result, so seeing it after a failure shows the output was left
        // alone.
        milliseconds interval{-7};
        EXPECT_EQ(CSyncSettings::ParseInterval(c.text, interval), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(interval.count(), c.ms) << c.text;
        else
            EXPECT_EQ(interval.count(), -7) << c.text << ": changed on failure";
    }
}

// MinFree is either a byte count or a whole percentage up to 100%. Units, signs, a bare "%" and a
// count too large for 64 bits are rejected.
TEST(CSyncSettingsTest, MinFreeIsBytesOrAShare)
{
    const struct {
        const char* text;
        bool ok;
        unsigned long long value;
        bool percent;
    } cases[] = {
        {"1073741824", true, 1073741824ull, false},
        {"0", true, 0, false},
        {"5%", true, 5, true},
        {"100%", true, 100, true},
        {"101%", false, 0, false},
        {"%", false, 0, false},
        {"1G", false, 0, false},
        {"-5", false, 0, false},
        {"99999999999999999999999", false, 0, false},
        {"", false, 0, false},
    };
    for (const auto& c : cases) {
        uint64_t value = 42;
        bool percent = false;
        EXPECT_EQ(CSyncSettings::ParseMinFree(c.text, value, percent), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(percent, c.percent) << c.text;
        }
    }
}

// Without a share, the default minimum applies whatever the size. With 10%, a size of 1000 gives
// 100, and a size of 0 gives 0.
TEST(CSyncSettingsTest, AShareIsTakenOfTheFileSystemSize)
{
    CSyncSettings settings;
    EXPECT_EQ(settings.MinFreeFor(1000), CSyncSettings::kDefaultMinFree);
    settings.minFreeBytes = 10;
    settings.minFreePercent = true;
    EXPECT_EQ(settings.MinFreeFor(1000), 100u);
    EXPECT_EQ(settings.MinFreeFor(0), 0u);
}

// Each variable sets its value. A bad value is named with its text in the complaint and keeps the
// default: 1000 ms, the default minimum as bytes, message 0 and checksums off. "yes" leaves
// checksums off.
TEST(CSyncSettingsTest, EnvironmentSetsEachValueAndBadValuesKeepTheDefaults)
{
    {
        dadutest::CScopedEnv interval("DADU_SYNC_INTERVAL", "0");
        dadutest::CScopedEnv minFree("DADU_MIN_FREE", "10%");
        dadutest::CScopedEnv message("DADU_LOW_SPACE_MESSAGE", "1455");
        dadutest::CScopedEnv checksums("DADU_CHECKSUMS", "1");
        std::string complaint;
        const CSyncSettings settings = CSyncSettings::FromEnvironment(complaint);
        EXPECT_EQ(complaint, "");
        EXPECT_EQ(settings.syncInterval.count(), 0);
        EXPECT_EQ(settings.minFreeBytes, 10u);
        EXPECT_TRUE(settings.minFreePercent);
        EXPECT_EQ(settings.lowSpaceMessage, 1455);
        EXPECT_TRUE(settings.checksums);
    }
    {
        dadutest::CScopedEnv interval("DADU_SYNC_INTERVAL", "soon");
        dadutest::CScopedEnv minFree("DADU_MIN_FREE", "lots");
        dadutest::CScopedEnv message("DADU_LOW_SPACE_MESSAGE", "x");
        dadutest::CScopedEnv checksums("DADU_CHECKSUMS", "yes");
        std::string complaint;
        const CSyncSettings settings = CSyncSettings::FromEnvironment(complaint);
        EXPECT_NE(complaint.find("DADU_SYNC_INTERVAL \"soon\""), std::string::npos) << complaint;
        EXPECT_NE(complaint.find("DADU_MIN_FREE \"lots\""), std::string::npos) << complaint;
        EXPECT_NE(complaint.find("DADU_LOW_SPACE_MESSAGE \"x\""), std::string::npos) << complaint;
        EXPECT_EQ(settings.syncInterval.count(), 1000);
        EXPECT_EQ(settings.minFreeBytes, CSyncSettings::kDefaultMinFree);
        EXPECT_FALSE(settings.minFreePercent);
        EXPECT_EQ(settings.lowSpaceMessage, 0);
        EXPECT_FALSE(settings.checksums);
    }
}

}  // namespace
