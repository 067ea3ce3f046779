/*
 * Tests CByteRangeLock in a temporary root given through VSX_ROOT, where the path
 * c:\temp\token.lck is found as c/temp/token.lck under that root. Create opens the lock file
 * without changing it, and TryLock then takes a byte range. TryLock fails when another lock object
 * holds an overlapping range, whether in this process or in a forked one, and it also fails on an
 * empty or negative range. Close and destruction both release what a lock holds.
 */
#include "CByteRangeLock.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

class CByteRangeLockTest : public ::testing::Test {
protected:
    // Writing keep creates the c/temp folder that Create needs; without a folder Create fails, as
    // the missing-folder test shows.
    void SetUp() override { ASSERT_TRUE(dadutest::WriteFile(m_root.Join("c/temp/keep"), "")); }

    dadutest::CTempDir m_root{"dadu-lock"};
    dadutest::CScopedEnv m_env{"VSX_ROOT", m_root.Path().c_str()};
    const std::string m_lockPath = "c:\\temp\\token.lck";
};

TEST_F(CByteRangeLockTest, CreateKeepsTheFileAsItIs)
{
    // Another process of the system may hold its lock on this very file.
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("c/temp/token.lck"), "old content"));
    CByteRangeLock lock;
    EXPECT_FALSE(lock.IsOpen());
    ASSERT_TRUE(lock.Create(m_lockPath));
    EXPECT_TRUE(lock.IsOpen());
    EXPECT_EQ("old content", dadutest::ReadFile(m_root.Join("c/temp/token.lck")));
}

TEST_F(CByteRangeLockTest, CreateFailsWithoutTheFolder)
{
    CByteRangeLock lock;
    EXPECT_FALSE(lock.Create("c:\\missing\\token.lck"));
    EXPECT_FALSE(lock.IsOpen());
    EXPECT_FALSE(lock.TryLock(0, 256));
}

TEST_F(CByteRangeLockTest, TwoLocksInOneProcessConflict)
{
    CByteRangeLock first;
    CByteRangeLock second;
    ASSERT_TRUE(first.Create(m_lockPath));
    // The upper-case path names the same file, so both objects compete for the same bytes.
    ASSERT_TRUE(second.Create("C:\\TEMP\\TOKEN.LCK"));  // the same file
    ASSERT_TRUE(first.TryLock(0, 256));
    EXPECT_FALSE(second.TryLock(0, 256));
    // The range [255,256) overlaps the held [0,256); [256,512) touches it but does not overlap.
    EXPECT_FALSE(second.TryLock(255, 1));
    EXPECT_TRUE(second.TryLock(256, 256));  // no overlap
}

TEST_F(CByteRangeLockTest, CloseReleasesTheLock)
{
    CByteRangeLock first;
    CByteRangeLock second;
    ASSERT_TRUE(first.Create(m_lockPath));
    ASSERT_TRUE(first.TryLock(0, 256));
    ASSERT_TRUE(second.Create(m_lockPath));
    EXPECT_FALSE(second.TryLock(0, 256));
    first.Close();
    // A second Close on a closed lock must have no effect.
    first.Close();  // harmless
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.TryLock(0, 256));
}

TEST_F(CByteRangeLockTest, DestructionReleasesTheLock)
{
    CByteRangeLock second;
    {
        CByteRangeLock first;
        ASSERT_TRUE(first.Create(m_lockPath));
        ASSERT_TRUE(first.TryLock(0, 256));
        ASSERT_TRUE(second.Create(m_lockPath));
        EXPECT_FALSE(second.TryLock(0, 256));
    }
    EXPECT_TRUE(second.TryLock(0, 256));
}

TEST_F(CByteRangeLockTest, LockConflictsWithAnotherProcess)
{
    CByteRangeLock mine;
    ASSERT_TRUE(mine.Create(m_lockPath));
    ASSERT_TRUE(mine.TryLock(0, 256));

    // The child exits with 0 only when it could open the file but could not take the range the
    // parent holds.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CByteRangeLock theirs;
        const bool created = theirs.Create(m_lockPath);
        const bool locked = theirs.TryLock(0, 256);
        ::_exit(created && !locked ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(CByteRangeLockTest, EmptyOrNegativeRangesAreRefused)
{
    CByteRangeLock lock;
    ASSERT_TRUE(lock.Create(m_lockPath));
    // Zero length and a negative start both fail, while an ordinary range on the same lock still
    // succeeds.
    EXPECT_FALSE(lock.TryLock(0, 0));
    EXPECT_FALSE(lock.TryLock(-1, 10));
    EXPECT_TRUE(lock.TryLock(0, 256));
}

}  // namespace
