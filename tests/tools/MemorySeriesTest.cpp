/*
 * Checks CMemorySeries, which summarises the samples of a soak run: VmRSS, its high-water mark,
 * threads and open descriptors against elapsed time. Samples come in through Add or ReadCsv.
 * Summarise then compares the highest figures of the last third with those of the first third,
 * against the given margins. It also fits a least-squares slope to the samples after the first
 * third. Line renders a summary as one key=value line, the same line the thb-run-stats memory
 * command prints; the command exits 0 when flat, 1 when VmRSS grew past the margin, and 2 on a
 * missing file or a bad option.
 */
#include "CMemorySeries.h"
#include "ScriptCommand.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

/// A run's samples every 2 s: VmRSS and open descriptors given, 5 threads.
CMemorySeries Series(const std::vector<std::int64_t>& rss, const std::vector<std::int64_t>& fds)
{
    CMemorySeries series;
    // Add takes the fields in CSV column order: elapsed seconds, VmRSS, high-water mark, threads,
    // descriptors.
    for (std::size_t i = 0; i < rss.size(); ++i)
        series.Add({2.0 * static_cast<double>(i), rss[i], 9000, 5, fds[i]});
    return series;
}

struct SFlatCase {
    const char* name;
    std::vector<std::int64_t> rss;
    std::vector<std::int64_t> fds;
    bool rssFlat;
    bool fdsFlat;
};

// Lets Google Test print a failing parameter by its name instead of its raw bytes.
void PrintTo(const SFlatCase& c, std::ostream* os)
{
    *os << c.name;
}

class MemoryFlatness : public ::testing::TestWithParam<SFlatCase> {};

/// Flat: the highest VmRSS of the last third at most 1024 KiB above that of
/// the first third; descriptors at most 2 more.
TEST_P(MemoryFlatness, ComparesTheLastThirdWithTheFirst)
{
    // 1024 is the VmRSS margin in KiB and 2 is the descriptor margin.
    const SMemorySummary s = Series(GetParam().rss, GetParam().fds).Summarise(1024, 2);
    EXPECT_EQ(s.rssFlat, GetParam().rssFlat);
    EXPECT_EQ(s.fdsFlat, GetParam().fdsFlat);
}

// Six samples give thirds of two. In grows_by_the_margin the last third peaks at 9024, which is
// 1024 above 8000, so the series is still flat; 9025 is not. Descriptors rising from 9 to 11 stay
// within 2, but 9 to 12 do not. Two samples 1100 apart exceed the margin.
INSTANTIATE_TEST_SUITE_P(
    Series, MemoryFlatness,
    ::testing::Values(
        SFlatCase{"steady", {8000, 8100, 8000, 8050, 8100, 8000}, {9, 9, 9, 9, 9, 9}, true, true},
        SFlatCase{"grows_by_the_margin", {8000, 8000, 8500, 8800, 9000, 9024}, {9, 9, 9, 9, 10, 11}, true, true},
        SFlatCase{"grows_past_the_margin", {8000, 8000, 8500, 8800, 9000, 9025}, {9, 9, 9, 9, 9, 9}, false, true},
        SFlatCase{"descriptors_grow", {8000, 8000, 8000, 8000, 8000, 8000}, {9, 9, 9, 10, 11, 12}, true, false},
        // The middle third does not count; a peak in the first third hides later growth to it.
        SFlatCase{"middle_peak", {8000, 8000, 20000, 20000, 8000, 8000}, {9, 9, 30, 30, 9, 9}, true, true},
        SFlatCase{"early_peak", {12000, 8000, 8000, 8000, 8000, 12500}, {9, 9, 9, 9, 9, 9}, true, true},
        // Fewer than three samples: the first and the last sample are the thirds.
        SFlatCase{"two_samples", {8000, 9100}, {9, 9}, false, true},
        SFlatCase{"one_sample", {8000}, {9}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemorySeries, FiguresOfARun)
{
    // 7 samples: thirds of 2 (samples 1-2 and 6-7).
    CMemorySeries series;
    const std::vector<std::int64_t> rss{8000, 8200, 7900, 8300, 8100, 8600, 8400};
    for (std::size_t i = 0; i < rss.size(); ++i)
        series.Add({10.0 * static_cast<double>(i), rss[i], 8700 + static_cast<std::int64_t>(i), 4 + (i > 0),
                    static_cast<std::int64_t>(10 + i % 2)});
    // The slope uses times 20..60 s with VmRSS 7900, 8300, 8100, 8600, 8400. Around their means of
    // 40 s and 8260 the cross products sum to 13000, against 1000 for time. That gives 13 KiB/s,
    // shown per minute as 780.
    const SMemorySummary s = series.Summarise(1024, 2);
    // Samples 3-7 (t 20..60 s): least-squares slope 13 KiB/s.
    EXPECT_DOUBLE_EQ(s.slope, 780.0);
    // Thirds of two samples: max_first_third is max(8000, 8200) = 8200 and max_last_third is
    // max(8600, 8400) = 8600. Descriptors alternate between 10 and 11, so both thirds show 11. hwm
    // is the largest value, 8706, and the thread counts come from the first and the last sample.
    EXPECT_EQ(CMemorySeries::Line(s),
              "samples=7 first=8000 last=8400 min=7900 max=8600 max_first_third=8200 max_last_third=8600 "
              "fds_first_third=11 fds_last_third=11 threads_first=4 threads_last=5 slope=780.0 hwm=8706 "
              "rss_flat=1 fds_flat=1");
}

TEST(MemorySeries, ASteadyRiseHasItsSlopeInKibPerMinute)
{
    CMemorySeries series;
    for (int i = 0; i < 9; ++i)
        series.Add({2.0 * i, 8000 + 10 * i, 0, 5, 9});
    // Nine samples 2 s apart, each rising 10 KiB, give 5 KiB/s, which is 300 KiB per minute;
    // dropping the first third does not change the slope of a straight line.
    EXPECT_DOUBLE_EQ(series.Summarise(1024, 2).slope, 300.0);
    // One sample after the first third: no slope.
    EXPECT_EQ(Series({8000, 9000}, {9, 9}).Summarise(1024, 2).slope, 0.0);
}

TEST(MemorySeries, CsvRowsAfterTheHeaderWithMissingFieldsAsZero)
{
    std::istringstream csv("elapsed_s,vmrss_kib,vmhwm_kib,threads,fds,thb_files,thb_bytes\n"
                           "0,8000,8100,5,9,0,0\n"
                           "2,8100,,5,9,1,640\n"
                           "4,8050,8200,6,10,1,1280\n");
    CMemorySeries series;
    // The empty VmHWM field in the second row reads as 0, and the thb columns do not enter the
    // summary. With thirds of one sample, the slope comes from rows 2 and 3 alone: -50 KiB over 2
    // s, or -1500 per minute.
    series.ReadCsv(csv);
    EXPECT_EQ(CMemorySeries::Line(series.Summarise(1024, 2)),
              "samples=3 first=8000 last=8050 min=8000 max=8100 max_first_third=8000 max_last_third=8050 "
              "fds_first_third=9 fds_last_third=10 threads_first=5 threads_last=6 slope=-1500.0 hwm=8200 "
              "rss_flat=1 fds_flat=1");

    // A header alone gives no samples, which still counts as flat.
    std::istringstream headerOnly("elapsed_s,vmrss_kib\n");
    CMemorySeries empty;
    empty.ReadCsv(headerOnly);
    EXPECT_EQ(empty.Summarise(1024, 2).samples, 0u);
    EXPECT_TRUE(empty.Summarise(1024, 2).rssFlat);
}

/// The command the soak run calls, on a CSV file written the way it writes one.
TEST(MemorySeries, ThbRunStatsReportsTheFiguresAndExitsOneWhenMemoryGrew)
{
    dadutest::CTempDir dir("memory");
    const std::string csv = dir.Join("rss.csv");
    ASSERT_TRUE(dadutest::WriteFile(csv, "elapsed_s,vmrss_kib,vmhwm_kib,threads,fds,thb_files,thb_bytes\n"
                                         "0,8000,8000,5,9,0,0\n2,8100,8100,5,9,1,100\n"
                                         "4,8200,8200,5,9,1,200\n"));
    // With the default margins, the 200 KiB rise counts as flat. Rows 2 and 3 rise 100 KiB over 2
    // s, which gives a slope of 3000 per minute.
    auto result = toolstest::RunCommand(THB_RUN_STATS_PATH, {"memory", csv});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "samples=3 first=8000 last=8200 min=8000 max=8200 max_first_third=8000 "
                             "max_last_third=8200 fds_first_third=9 fds_last_third=9 threads_first=5 "
                             "threads_last=5 slope=3000.0 hwm=8200 rss_flat=1 fds_flat=1\n");

    // A margin of 199 makes the 200 KiB rise count as growth, so the command exits 1.
    result = toolstest::RunCommand(THB_RUN_STATS_PATH, {"memory", "--rss-margin", "199", csv});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(" rss_flat=0 fds_flat=1\n"), std::string::npos) << result.output;

    ASSERT_TRUE(dadutest::WriteFile(csv, "elapsed_s,vmrss_kib\n"));
    result = toolstest::RunCommand(THB_RUN_STATS_PATH, {"memory", csv});
    EXPECT_EQ(result.status, 0);
    // An empty series prints zeros with slope=0 rather than 0.0, and exits 0 because it counts as
    // flat.
    EXPECT_EQ(result.output, "samples=0 first=0 last=0 min=0 max=0 max_first_third=0 max_last_third=0 "
                             "fds_first_third=0 fds_last_third=0 threads_first=0 threads_last=0 slope=0 "
                             "hwm=0 rss_flat=1 fds_flat=1\n");

    // An unreadable file or a non-numeric margin makes the command exit 2.
    EXPECT_EQ(toolstest::RunCommand(THB_RUN_STATS_PATH, {"memory", dir.Join("none.csv")}).status, 2);
    EXPECT_EQ(toolstest::RunCommand(THB_RUN_STATS_PATH, {"memory", "--rss-margin", "x", csv}).status, 2);
}

}  // namespace
