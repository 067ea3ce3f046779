// SHA256SUMS lines and file digests as sha256sum writes and checks them.

#include "CFileDigest.h"
#include "CSha256Sums.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(CSha256SumsTest, SetAddsOrReplacesALineAndRenameMovesIt)
{
    CSha256Sums sums("# kept as it is\n" + kEmpty + "  a.thb\n" + kEmpty + " *b.thb\n");
    EXPECT_EQ(sums.Names(), (std::vector<std::string>{"a.thb", "b.thb"}));
    EXPECT_TRUE(sums.Set("a.thb", kAbc));
    EXPECT_TRUE(sums.Set("c.thb", kEmpty));
    EXPECT_TRUE(sums.Rename("b.thb", "b_261213051500.thb"));
    EXPECT_FALSE(sums.Rename("missing.thb", "x.thb"));
    EXPECT_EQ(sums.Text(), "# kept as it is\n" + kAbc + "  a.thb\n" + kEmpty + "  b_261213051500.thb\n" + kEmpty +
                               "  c.thb\n");
    EXPECT_EQ(sums.Digest("c.thb"), kEmpty);
    EXPECT_EQ(sums.Digest("b.thb"), "");
}

TEST(CSha256SumsTest, NamesThatCannotStandInALineAreRefused)
{
    CSha256Sums sums;
    for (const char* name : {"", "a/b.thb", "a\\b.thb", "a\nb.thb", "a\rb.thb"})
        EXPECT_FALSE(sums.Set(name, kAbc)) << name;
    EXPECT_FALSE(sums.Set("a.thb", "ABC")) << "not a digest";
    EXPECT_EQ(sums.Text(), "");
}

TEST(CFileDigestTest, DigestsMatchTheKnownValues)
{
    dadutest::CTempDir dir("digest");
    ASSERT_TRUE(dadutest::WriteFile(dir.Join("abc"), "abc"));
    ASSERT_TRUE(dadutest::WriteFile(dir.Join("empty"), ""));
    EXPECT_EQ(CFileDigest::Sha256OfPath(dir.Join("abc")), kAbc);
    EXPECT_EQ(CFileDigest::Sha256OfPath(dir.Join("empty")), kEmpty);
    EXPECT_EQ(CFileDigest::Sha256OfPath(dir.Join("missing")), "");
}

}  // namespace
