/*
 * Tests CMoveFile::Move, which takes Windows-style paths under the temporary VSX_ROOT or native
 * paths, replaces an existing target, and returns 0 on success or an errno value. Moves within one
 * file system and across file systems are both checked with 200000 bytes of content. The
 * cross-device case also checks that the permission bits survive the move.
 */
#include "CMoveFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

class CMoveFileTest : public ::testing::Test {
protected:
    dadutest::CTempDir m_root{"dadu-move"};
    dadutest::CScopedEnv m_env{"VSX_ROOT", m_root.Path().c_str()};
};

/// Every byte value, more than one copy buffer long.
std::string BinaryContent()
{
    std::string bytes;
    // i * 7 steps through every residue mod 256, and the i / 256 term shifts the pattern every 256
    // bytes. For example, i = 256 gives (1792 + 1) & 0xff = 1.
    for (int i = 0; i < 200000; ++i)
        bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    return bytes;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

TEST_F(CMoveFileTest, MovesAFile)
{
    const std::string bytes = BinaryContent();
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("d/log/a.thb"), bytes));
    EXPECT_EQ(0, CMoveFile::Move("D:\\log\\a.thb", "D:\\log\\a_240305153000.thb"));
    EXPECT_FALSE(Exists(m_root.Join("d/log/a.thb")));
    EXPECT_EQ(bytes, dadutest::ReadFile(m_root.Join("d/log/a_240305153000.thb")));
}

TEST_F(CMoveFileTest, ReplacesAnExistingTarget)
{
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("d/log/a.thb"), "new"));
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("d/log/b.thb"), "older and longer"));
    // The target is written as "D:\\LOG\\B.thb", yet the existing b.thb is replaced, so the target
    // is matched ignoring case. Its longer old content must not outlast "new".
    EXPECT_EQ(0, CMoveFile::Move("D:\\log\\a.thb", "D:\\LOG\\B.thb"));
    EXPECT_EQ("new", dadutest::ReadFile(m_root.Join("d/log/b.thb")));
    EXPECT_FALSE(Exists(m_root.Join("d/log/a.thb")));
}

TEST_F(CMoveFileTest, ReportsTheErrorNumber)
{
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("d/log/a.thb"), "x"));
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("d/full/c.thb"), "x"));
    const struct {
        const char* from;
        const char* to;
        int error;
    } cases[] = {
        {"D:\\log\\missing.thb", "D:\\log\\b.thb", ENOENT},
        {"D:\\log\\a.thb", "D:\\nofolder\\b.thb", ENOENT},
        {"D:\\log\\a.thb", "D:\\full", EISDIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error, CMoveFile::Move(c.from, c.to)) << c.from << " -> " << c.to;
    // None of the failed moves touched the source: a.thb still holds "x".
    EXPECT_EQ("x", dadutest::ReadFile(m_root.Join("d/log/a.thb")));
}

TEST_F(CMoveFileTest, CopiesAcrossFileSystems)
{
    // /dev/shm is a separate tmpfs on most Linux machines.
    struct stat here;
    struct stat shm;
    if (::stat(m_root.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev
        || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system here";

    std::unique_ptr<dadutest::CTempDir> shmDir;
    {
        // The temporary directory is made while TMPDIR points at /dev/shm. The variable is
        // restored when the inner scope ends, so only shmDir is created with it.
        dadutest::CScopedEnv tmp("TMPDIR", "/dev/shm");
        shmDir = std::make_unique<dadutest::CTempDir>("dadu-move");
    }
    const std::string other = shmDir->Path();
    const std::string bytes = BinaryContent();
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("d/log/a.thb"), bytes));
    ASSERT_TRUE(dadutest::WriteFile(other + "/a.thb", "old"));
    // A mode other than the default lets the final check show that a copy across devices carries
    // the source's permission bits.
    ASSERT_EQ(0, ::chmod(m_root.Join("d/log/a.thb").c_str(), 0640));

    EXPECT_EQ(0, CMoveFile::Move("D:\\log\\a.thb", other + "/a.thb"));
    EXPECT_EQ(bytes, dadutest::ReadFile(other + "/a.thb"));
    EXPECT_FALSE(Exists(m_root.Join("d/log/a.thb")));
    struct stat moved;
    ASSERT_EQ(0, ::stat((other + "/a.thb").c_str(), &moved));
    EXPECT_EQ(0640u, moved.st_mode & 07777);

    // A missing source across file systems still reports ENOENT.
    EXPECT_EQ(ENOENT, CMoveFile::Move("D:\\log\\a.thb", other + "/b.thb"));
}

}  // namespace
