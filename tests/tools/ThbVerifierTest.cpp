/*
 * Checks CThbVerifier, which reads concatenated THB datagrams from files or memory. It classifies
 * them as received, missing, duplicated, out of order, damaged or unexpected. The tests also check
 * CChecksumCheck, which compares .thb files with a SHA256SUMS listing. ExpectFirst and ExpectCount
 * fix the expected range of sequences. Feed and FeedFile can be called repeatedly and keep their
 * order, and Finish returns the report. The damage tests show the reader passing over a bad
 * datagram or a stretch of stray bytes and reading on at the next intact datagram.
 */
#include "CChecksumCheck.h"
#include "CThbDatagram.h"
#include "CThbVerifier.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

/// Concatenated datagrams of the given sequences (64 bytes each).
std::string Stream(const std::vector<std::uint64_t>& sequences, std::size_t size = 64)
{
    std::string bytes;
    for (auto s : sequences)
        bytes += CThbDatagram::Build(s, size);
    return bytes;
}

// The fields follow the order of the report members checked below.
struct SCounts {
    std::uint64_t received, missing, duplicated, outOfOrder, damaged;
};

struct SCase {
    const char* name;
    std::vector<std::uint64_t> sequences;
    SCounts expected;
};

class VerifierClassification : public ::testing::TestWithParam<SCase> {};

/// One file on disk, read back the way thb-verify reads it.
TEST_P(VerifierClassification, CountsEachKindOfFault)
{
    dadutest::CTempDir dir("verify");
    const std::string path = dir.Join("a.thb");
    ASSERT_TRUE(dadutest::WriteFile(path, Stream(GetParam().sequences)));
    CThbVerifier verifier;
    // Every case expects the sequences 0..5.
    verifier.ExpectFirst(0);
    verifier.ExpectCount(6);
    ASSERT_TRUE(verifier.FeedFile(path));
    const SVerifyReport report = verifier.Finish();
    const SCounts& e = GetParam().expected;
    EXPECT_EQ(report.received, e.received);
    EXPECT_EQ(report.missing, e.missing);
    EXPECT_EQ(report.duplicated, e.duplicated);
    EXPECT_EQ(report.outOfOrder, e.outOfOrder);
    EXPECT_EQ(report.damaged, e.damaged);
    const bool clean = e.missing + e.duplicated + e.outOfOrder + e.damaged == 0;
    EXPECT_EQ(report.Ok(), clean);
}

// A duplicate counts in received and in duplicated but never as out of order, even when it comes
// late. A sequence arriving after a higher one counts once: 1 after 2, or 0 after 5. In
// missing_and_out_of_order, 1 and 4 are missing and 2 follows 3.
INSTANTIATE_TEST_SUITE_P(
    Files, VerifierClassification,
    ::testing::Values(
        SCase{"in_order", {0, 1, 2, 3, 4, 5}, {6, 0, 0, 0, 0}},
        SCase{"one_missing", {0, 1, 3, 4, 5}, {5, 1, 0, 0, 0}},
        SCase{"head_and_tail_missing", {1, 2, 3, 4}, {4, 2, 0, 0, 0}},
        SCase{"duplicate_back_to_back", {0, 1, 1, 2, 3, 4, 5}, {7, 0, 1, 0, 0}},
        SCase{"duplicate_later", {0, 1, 2, 3, 4, 5, 2}, {7, 0, 1, 0, 0}},
        SCase{"swapped_pair", {0, 2, 1, 3, 4, 5}, {6, 0, 0, 1, 0}},
        SCase{"one_moved_far_back", {1, 2, 3, 4, 5, 0}, {6, 0, 0, 1, 0}},
        SCase{"missing_and_out_of_order", {0, 3, 2, 5}, {4, 2, 0, 1, 0}}),
    [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

SVerifyReport VerifyBytes(const std::string& bytes, std::uint64_t count)
{
    CThbVerifier verifier;
    verifier.ExpectFirst(0);
    verifier.ExpectCount(count);
    verifier.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "test");
    return verifier.Finish();
}

TEST(ThbVerifier, FlippedFillerByteIsOneDamagedDatagramAndTheRestStaysInSync)
{
    std::string bytes = Stream({0, 1, 2, 3});
    // Offset 104 is byte 40 of datagram 1, inside its filler. Its CRC fails, so it counts as
    // damaged rather than received, and datagrams 2 and 3 are still read.
    bytes[64 + 40] = static_cast<char>(bytes[64 + 40] ^ 0x20);
    const SVerifyReport report = VerifyBytes(bytes, 4);
    EXPECT_EQ(report.damaged, 1u);
    EXPECT_EQ(report.received, 3u);
    EXPECT_EQ(report.missing, 1u);  // sequence 1 never arrived intact
    EXPECT_EQ(report.outOfOrder, 0u);
    EXPECT_FALSE(report.Ok());
}

TEST(ThbVerifier, TwoDamagedNeighboursCountTwice)
{
    std::string bytes = Stream({0, 1, 2, 3});
    bytes[64 + 30] = static_cast<char>(bytes[64 + 30] ^ 1);
    // Damage in two neighbouring datagrams counts once per datagram.
    bytes[128 + 30] = static_cast<char>(bytes[128 + 30] ^ 1);
    const SVerifyReport report = VerifyBytes(bytes, 4);
    EXPECT_EQ(report.damaged, 2u);
    EXPECT_EQ(report.received, 2u);
}

TEST(ThbVerifier, BrokenLengthFieldResynchronisesAtTheNextIntactDatagram)
{
    std::string bytes = Stream({0, 1, 2, 3});
    // The length 64 becomes 255, more than the 192 bytes left, so it cannot be trusted. The test
    // expects one damaged entry, followed by datagrams 2 and 3.
    bytes[64 + 12] = static_cast<char>(0xFF);  // length of sequence 1 made absurd
    const SVerifyReport report = VerifyBytes(bytes, 4);
    EXPECT_EQ(report.damaged, 1u);
    EXPECT_EQ(report.received, 3u);
    EXPECT_EQ(report.missing, 1u);
}

TEST(ThbVerifier, GarbageBetweenDatagramsIsDamage)
{
    // The eight stray bytes, including a partial marker, count as one damaged stretch, and all
    // four datagrams still arrive.
    const std::string bytes = Stream({0, 1}) + "noise#TH" + Stream({2, 3});
    const SVerifyReport report = VerifyBytes(bytes, 4);
    EXPECT_EQ(report.damaged, 1u);
    EXPECT_EQ(report.received, 4u);
    EXPECT_EQ(report.missing, 0u);
}

TEST(ThbVerifier, TruncatedLastDatagramOfAFileIsDamaged)
{
    const std::string bytes = Stream({0, 1, 2});
    // Cutting 10 bytes from datagram 2 leaves it truncated: it counts as damaged, and sequence 2
    // counts as missing.
    const SVerifyReport report = VerifyBytes(bytes.substr(0, bytes.size() - 10), 3);
    EXPECT_EQ(report.damaged, 1u);
    EXPECT_EQ(report.received, 2u);
    EXPECT_EQ(report.missing, 1u);
}

TEST(ThbVerifier, FilesAreReadInTheOrderGiven)
{
    dadutest::CTempDir dir("verify");
    // One file holds 1400-byte datagrams and the other 20-byte ones; each datagram's own length
    // field lets the sizes differ between files.
    ASSERT_TRUE(dadutest::WriteFile(dir.Join("1.thb"), Stream({0, 1, 2}, 1400)));
    ASSERT_TRUE(dadutest::WriteFile(dir.Join("2.thb"), Stream({3, 4}, 20)));

    CThbVerifier forward;
    forward.FeedFile(dir.Join("1.thb"));
    forward.FeedFile(dir.Join("2.thb"));
    const SVerifyReport good = forward.Finish();
    EXPECT_TRUE(good.Ok());
    EXPECT_EQ(good.received, 5u);
    EXPECT_EQ(good.firstSequence, 0u);
    EXPECT_EQ(good.lastSequence, 4u);

    CThbVerifier backward;
    backward.FeedFile(dir.Join("2.thb"));
    backward.FeedFile(dir.Join("1.thb"));
    // Fed backward, 3 and 4 arrive first, then 0, 1 and 2 each arrive after a higher sequence,
    // which gives 3 out of order.
    EXPECT_EQ(backward.Finish().outOfOrder, 3u);
}

TEST(ThbVerifier, SequencesOutsideTheExpectedRangeAreReported)
{
    CThbVerifier verifier;
    verifier.ExpectFirst(10);
    // The expected sequences are 10 and 11. 9 and 12 fall outside, count as unexpected and make
    // the report fail without counting as missing.
    verifier.ExpectCount(2);
    const std::string bytes = Stream({9, 10, 11, 12});
    verifier.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "t");
    const SVerifyReport report = verifier.Finish();
    EXPECT_EQ(report.unexpected, 2u);
    EXPECT_EQ(report.missing, 0u);
    EXPECT_FALSE(report.Ok());
}

TEST(ThbVerifier, WithoutExpectationsTheRangeIsLowestToHighest)
{
    const std::string bytes = Stream({100, 101, 103});
    CThbVerifier verifier;
    verifier.Feed(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "t");
    // With no expectations the range is 100..103, so 102 is missing.
    const SVerifyReport report = verifier.Finish();
    EXPECT_EQ(report.missing, 1u);
    EXPECT_EQ(report.unexpected, 0u);
}

TEST(ThbVerifier, EmptyOrUnreadableInputIsNotOk)
{
    CThbVerifier empty;
    empty.ExpectFirst(0);
    empty.ExpectCount(3);
    // Finish is called twice on the same verifier; the second call must still report failure.
    EXPECT_EQ(empty.Finish().missing, 3u);
    EXPECT_FALSE(empty.Finish().Ok());

    dadutest::CTempDir dir("verify");
    CThbVerifier missingFile;
    // A file that cannot be read makes FeedFile return false and the report fail.
    EXPECT_FALSE(missingFile.FeedFile(dir.Join("absent.thb")));
    EXPECT_FALSE(missingFile.Finish().Ok());
}

}  // namespace

// ---------------------------------------------------------------------------
// thb-verify --checksums

namespace {

TEST(CChecksumCheckTest, ReportsMatchingChangedMissingAndUnlistedFiles)
{
    dadutest::CTempDir folder("sums");
    ASSERT_TRUE(dadutest::WriteFile(folder.Join("good.thb"), "abc"));
    ASSERT_TRUE(dadutest::WriteFile(folder.Join("changed.thb"), "abd"));
    ASSERT_TRUE(dadutest::WriteFile(folder.Join("unlisted.thb"), "x"));
    ASSERT_TRUE(dadutest::WriteFile(folder.Join("notes.txt"), "not a log file"));
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    ASSERT_TRUE(dadutest::WriteFile(folder.Join("SHA256SUMS"),
                                    abc + "  good.thb\n" + abc + "  changed.thb\n" + abc + "  gone.thb\n"));
    std::ostringstream out;
    // The digest named abc is listed for three files. good.thb holds abc and passes, changed.thb
    // holds abd and fails, and gone.thb does not exist and fails. unlisted.thb has no line, and
    // notes.txt does not appear in the output. Listed files are reported in listing order,
    // followed by the unlisted ones.
    const SChecksumReport report = CChecksumCheck::Check(folder.Path(), out, false);
    EXPECT_EQ(report.ok, 1u);
    EXPECT_EQ(report.failed, 2u);
    EXPECT_EQ(report.unlisted, 1u);
    EXPECT_FALSE(report.Ok());
    EXPECT_EQ(out.str(), "good.thb: OK\nchanged.thb: FAILED\ngone.thb: FAILED open or read\n"
                         "unlisted.thb: no line in SHA256SUMS\n");
}

TEST(CChecksumCheckTest, AFolderWithoutSha256SumsFails)
{
    dadutest::CTempDir folder("nosums");
    std::ostringstream out;
    // Without a SHA256SUMS file the check fails and reports the file as missing.
    const SChecksumReport report = CChecksumCheck::Check(folder.Path(), out, true);
    EXPECT_FALSE(report.Ok());
    EXPECT_NE(out.str().find("SHA256SUMS: missing"), std::string::npos);
}

}  // namespace
