/*
 * Checks CRunCounts, which reduces the console output of the sender and of the logger to counts,
 * and the thb-run-stats sender and datagrams commands built on it. Each parser takes the last
 * complete line of its kind, and Line prints the counts as key=value pairs. The command exits 0
 * with that line, 1 with no output when no such line exists, and 2 on an unreadable file or an
 * unknown subcommand.
 */
#include "CRunCounts.h"
#include "ScriptCommand.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// The sender's last "sent" line after its progress lines, the logger's last
/// "Datagrams:" line among its other output.
TEST(RunCounts, TheLastLineOfEachProgram)
{
    SSenderCounts sender;
    // Progress lines end in a carriage return, so the last complete sent line supplies the counts.
    ASSERT_TRUE(CRunCounts::ParseSender(
        "sent 1000 datagrams (64000 bytes) in 1.000 s, 1000/s, errors 0, next sequence 1001\r"
        "sent 2000 datagrams (128000 bytes) in 2.000 s, 1000/s, errors 0, next sequence 2001\r"
        "sent 2500 datagrams (160000 bytes) in 2.503 s, 999/s, errors 3, next sequence 2504\n",
        sender));
    EXPECT_EQ(CRunCounts::Line(sender), "sent=2500 bytes=160000 seconds=2.503 rate=999 errors=3 next=2504");

    SLoggerCounts logger;
    // Only lines that begin with "Datagrams:" count, so the traced line is skipped and the last
    // line, with 1000001, wins.
    ASSERT_TRUE(CRunCounts::ParseLogger(
        "Job: StartJob\n"
        "Datagrams: received 5, logged 5, refused by the file 0, dropped by the kernel 0\n"
        "some trace Datagrams: received 1, logged 1, refused by the file 0, dropped by the kernel 0\n"
        "Datagrams: received 1000001, logged 999000, refused by the file 1, dropped by the kernel 1000\n"
        "Terminated\n",
        logger));
    EXPECT_EQ(CRunCounts::Line(logger), "received=1000001 logged=999000 refused=1 dropped=1000");
}

TEST(RunCounts, IncompleteOrMissingLinesAreNotCounts)
{
    SSenderCounts sender;
    SLoggerCounts logger;
    // A twenty-digit count does not fit in 64 bits and is refused rather than wrapped.
    for (const std::string output :
         {"", "sent 10 datagrams (640 bytes) in 0.010 s", "started\n",
          "sent 99999999999999999999 datagrams (1 bytes) in 1.000 s, 1/s, errors 0, next sequence 1\n"})
        EXPECT_FALSE(CRunCounts::ParseSender(output, sender)) << output;
    // A marker after a leading space does not begin the line, and a line without all four fields
    // is not a count.
    for (const std::string output :
         {"", "Datagrams: received 5, logged 5\n", " Datagrams: received 1, logged 1, refused by the file 0, dropped by the kernel 0\n"})
        EXPECT_FALSE(CRunCounts::ParseLogger(output, logger)) << output;
}

/// The commands the benchmark calls, on output files written the way it writes them.
TEST(RunCounts, ThbRunStatsPrintsTheCountsOrExitsOne)
{
    dadutest::CTempDir dir("counts");
    const std::string sender = dir.Join("sender.out");
    const std::string logger = dir.Join("logger.out");
    ASSERT_TRUE(dadutest::WriteFile(sender, "sent 20000 datagrams (28000000 bytes) in 0.130 s, 153846/s, errors 0, "
                                            "next sequence 20000\n"));
    ASSERT_TRUE(dadutest::WriteFile(logger, "Datagrams: received 7, logged 6, refused by the file 1, "
                                            "dropped by the kernel 2\n"));
    auto result = toolstest::RunCommand(THB_RUN_STATS_PATH, {"sender", sender});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "sent=20000 bytes=28000000 seconds=0.130 rate=153846 errors=0 next=20000\n");
    // "-" reads standard input, which here is the logger output passed as RunCommand's input.
    result = toolstest::RunCommand(THB_RUN_STATS_PATH, {"datagrams", "-"}, logger);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "received=7 logged=6 refused=1 dropped=2\n");

    // The sender's output has no Datagrams line, so the command exits 1 and prints nothing.
    result = toolstest::RunCommand(THB_RUN_STATS_PATH, {"datagrams", sender});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(toolstest::RunCommand(THB_RUN_STATS_PATH, {"sender", dir.Join("none")}).status, 2);
    EXPECT_EQ(toolstest::RunCommand(THB_RUN_STATS_PATH, {"nothing"}).status, 2);
}

}  // namespace
