// SHA256SUMS lines and file digests as sha256sum writes and checks them.

#include "CFileDigest.h"
#include "CSha256Sums.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// sha256sum's digest of the file at `path`; empty when it fails.
std::string Sha256sumOf(const std::string& path)
{
    FILE* pipe = ::popen(("sha256sum < '" + path + "'").c_str(), "r");
    if (!pipe)
        return std::string();
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return got == 64 ? std::string(digest, 64) : std::string();
}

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

// The checksum thread reads a closed log file past the page cache. Sizes
// around the block and read sizes, and a tail that is no whole block.
TEST(CFileDigestTest, ReadingPastThePageCacheGivesSha256sumsDigestAndLeavesNothingCached)
{
    dadutest::CTempDir dir("digest");
    std::mt19937 random(7);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{1} << 20, (std::size_t{1} << 20) + 4097, (std::size_t{3} << 20) + 1}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        const std::string path = dir.Join("f.thb");
        ASSERT_TRUE(dadutest::WriteFile(path, bytes));
        const std::string expected = Sha256sumOf(path);
        ASSERT_EQ(expected.size(), 64u);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Written back first, as the sync thread leaves a released file.
        ASSERT_EQ(::fdatasync(fd), 0);
        EXPECT_EQ(CFileDigest::Sha256(fd, CFileDigest::Cache::DropBehind), expected);
        ::close(fd);
        if (!dadutest::OnTmpfs(path)) {
            EXPECT_EQ(dadutest::ResidentPages(path), 0u);
        }
    }
}

// A file system that takes no direct reads is read through the page cache.
TEST(CFileDigestTest, AFileWithoutDirectReadsIsStillRead)
{
    const std::string expected = Sha256sumOf("/proc/sys/kernel/ostype");
    ASSERT_EQ(expected.size(), 64u);
    const int fd = ::open("/proc/sys/kernel/ostype", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CFileDigest::Sha256(fd, CFileDigest::Cache::DropBehind), expected);
    ::close(fd);
}

}  // namespace
