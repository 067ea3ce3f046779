/*
 * Checks CThbFileOrder, which reads the header of the first datagram in each file and sorts the
 * files by its sequence. It also checks the thb-verify options built on that order. Files that do
 * not start with a readable datagram header get kNoSequence and go last, in name order. With
 * --by-first-sequence, thb-verify feeds the files in that order, and --print-order only lists it.
 */
#include "CThbDatagram.h"
#include "CThbFileOrder.h"
#include "ScriptCommand.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds count 64-byte datagrams with the sequences first, first+1, and so on.
std::string Datagrams(std::uint64_t first, int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += CThbDatagram::Build(first + static_cast<std::uint64_t>(i), 64);
    return bytes;
}

/// Files whose names sort opposite to their datagrams' order, as names with
/// a one-second resolution can.
class ThbFileOrder : public ::testing::Test {
protected:
    // a.thb holds 20..29, b.thb 10..19 and c.thb 0..9, so name order is the reverse of sequence
    // order.
    void SetUp() override
    {
        Write("a.thb", Datagrams(20, 10));
        Write("b.thb", Datagrams(10, 10));
        Write("c.thb", Datagrams(0, 10));
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir.Join(name);
        EXPECT_TRUE(dadutest::WriteFile(path, bytes));
        return path;
    }
    std::string Path(const std::string& name) const { return m_dir.Join(name); }

    dadutest::CTempDir m_dir{"fileorder"};
};

TEST_F(ThbFileOrder, FilesAreOrderedByTheirFirstSequence)
{
    EXPECT_EQ(CThbFileOrder::BySequence({Path("a.thb"), Path("b.thb"), Path("c.thb")}),
              (std::vector<std::string>{Path("c.thb"), Path("b.thb"), Path("a.thb")}));
}

// empty, missing, noise (a datagram after five stray bytes) and short (an incomplete header) all
// lack a leading header, so they go last in name order.
TEST_F(ThbFileOrder, FilesWithoutALeadingDatagramGoLastInNameOrder)
{
    Write("empty.thb", "");
    Write("noise.thb", "noise" + Datagrams(5, 1));
    Write("short.thb", "#THB\x01\x02");
    // Only the header counts: a first datagram with a damaged body still
    // places its file.
    std::string damaged = Datagrams(15, 1);
    // Byte 40 lies in the filler past the 20-byte header, so the sequence 15 still places
    // damaged.thb between c.thb and a.thb.
    damaged[40] = static_cast<char>(damaged[40] ^ 0xff);
    Write("damaged.thb", damaged);
    const std::vector<std::string> ordered = CThbFileOrder::BySequence(
        {Path("short.thb"), Path("noise.thb"), Path("missing.thb"), Path("a.thb"),
         Path("empty.thb"), Path("damaged.thb"), Path("c.thb")});
    EXPECT_EQ(ordered, (std::vector<std::string>{Path("c.thb"), Path("damaged.thb"), Path("a.thb"),
                                                 Path("empty.thb"), Path("missing.thb"),
                                                 Path("noise.thb"), Path("short.thb")}));
    EXPECT_EQ(CThbFileOrder::FirstSequence(Path("damaged.thb")), 15u);
    EXPECT_EQ(CThbFileOrder::FirstSequence(Path("short.thb")), CThbFileOrder::kNoSequence);
}

TEST_F(ThbFileOrder, ALargeSequenceIsReadAsAnUnsignedNumber)
{
    const std::uint64_t high = 0xfffffffffffffff0ull;
    Write("high.thb", Datagrams(high, 2));
    EXPECT_EQ(CThbFileOrder::FirstSequence(Path("high.thb")), high);
    // 0xfffffffffffffff0 can only sort after 20 if it is compared as an unsigned number.
    EXPECT_EQ(CThbFileOrder::BySequence({Path("high.thb"), Path("a.thb")}),
              (std::vector<std::string>{Path("a.thb"), Path("high.thb")}));
}

TEST_F(ThbFileOrder, ThbVerifyReadsTheFilesInSequenceOrderWhenAsked)
{
    const std::vector<std::string> files{Path("a.thb"), Path("b.thb"), Path("c.thb")};
    std::vector<std::string> args{"--expect-first", "0", "--expect-count", "30"};
    args.insert(args.end(), files.begin(), files.end());

    const auto asGiven = toolstest::RunCommand(THB_VERIFY_PATH, args);
    // In the order given, b.thb and c.thb arrive after higher sequences, so their 20 datagrams
    // count as out of order and the run exits 1.
    EXPECT_EQ(asGiven.status, 1);
    EXPECT_NE(asGiven.output.find(" out_of_order=20 "), std::string::npos) << asGiven.output;

    // With the option placed first, c, b and a give 0..29 in order; 30 datagrams of 64 bytes make
    // 1920 bytes.
    args.insert(args.begin(), "--by-first-sequence");
    const auto ordered = toolstest::RunCommand(THB_VERIFY_PATH, args);
    EXPECT_EQ(ordered.status, 0) << ordered.output;
    EXPECT_NE(ordered.output.find("files=3 bytes=1920 received=30 missing=0 duplicated=0 "
                                  "out_of_order=0 damaged=0 unexpected=0 first=0 last=29\nOK\n"),
              std::string::npos)
        << ordered.output;
}

TEST_F(ThbFileOrder, ThbVerifyPrintsTheOrder)
{
    Write("noise.thb", "noise");
    const auto result = toolstest::RunCommand(
        THB_VERIFY_PATH, {"--print-order", Path("noise.thb"), Path("a.thb"), Path("b.thb"), Path("c.thb")});
    EXPECT_EQ(result.status, 0);
    // noise.thb is given first but comes last. The order is printed one path per line with exit 0,
    // while giving no files exits 2.
    EXPECT_EQ(result.output,
              Path("c.thb") + "\n" + Path("b.thb") + "\n" + Path("a.thb") + "\n" + Path("noise.thb") + "\n");
    EXPECT_EQ(toolstest::RunCommand(THB_VERIFY_PATH, {"--print-order"}).status, 2);
}

}  // namespace
