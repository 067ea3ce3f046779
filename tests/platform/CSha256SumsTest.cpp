// SHA256SUMS lines and file digests as sha256sum writes and checks them.

#include "CFileDigest.h"
#include "CSha256Sums.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// SHA-256 of bytes in memory, in lower-case hex.
std::string Sha256Of(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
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
TEST(CFileDigestTest, ReadingPastThePageCacheGivesTheDigestOfTheBytesAndLeavesNothingCached)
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
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Written back first, as the sync thread leaves a released file.
        ASSERT_EQ(::fdatasync(fd), 0);
        EXPECT_EQ(CFileDigest::Sha256(fd, CFileDigest::Cache::DropBehind), Sha256Of(bytes));
        ::close(fd);
        if (!dadutest::OnTmpfs(path)) {
            EXPECT_EQ(dadutest::ResidentPages(path), 0u);
        }
    }
}

// A file system that takes no direct reads is read through the page cache.
TEST(CFileDigestTest, AFileWithoutDirectReadsIsStillRead)
{
    const int fd = ::open("/proc/sys/kernel/ostype", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(CFileDigest::Sha256(fd, CFileDigest::Cache::DropBehind),
              Sha256Of(dadutest::ReadFile("/proc/sys/kernel/ostype")));
    ::close(fd);
}

}  // namespace
