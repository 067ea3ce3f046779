/*
 * Tests CFileSystem on Windows-style paths that land under a temporary VSX_ROOT. Directories are
 * made one level at a time, names match in any case, and the directory test leaves the working
 * directory unchanged. The fixture makes the temporary root first and then points VSX_ROOT at it:
 * members are initialised in declaration order, and m_env reads m_root's path.
 */
#include "CFileSystem.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

namespace {

class CFileSystemTest : public ::testing::Test {
protected:
    dadutest::CTempDir m_root{"dadu-fs"};
    dadutest::CScopedEnv m_env{"VSX_ROOT", m_root.Path().c_str()};
};

// Returns the working directory, or an empty string when getcwd fails, for example on a path
// longer than PATH_MAX.
std::string CurrentDirectory()
{
    char buffer[PATH_MAX] = {};
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

TEST_F(CFileSystemTest, MakesDirectoriesLevelByLevel)
{
    EXPECT_FALSE(CFileSystem::DirectoryExists("C:\\vsxdata"));
    EXPECT_FALSE(CFileSystem::MakeDirectory("C:\\vsxdata\\common"));  // parent missing
    EXPECT_TRUE(CFileSystem::MakeDirectory("C:\\"));
    EXPECT_TRUE(CFileSystem::MakeDirectory("C:\\vsxdata\\"));
    EXPECT_TRUE(CFileSystem::MakeDirectory("C:\\vsxdata\\common"));
    EXPECT_TRUE(CFileSystem::DirectoryExists("C:\\vsxdata\\common"));
    EXPECT_TRUE(CFileSystem::DirectoryExists("c:/VSXDATA/Common/"));
    // The drive letter becomes a lower-case folder under the root, so "C:\\vsxdata\\common" is
    // made as <root>/c/vsxdata/common.
    EXPECT_EQ(0, ::access(m_root.Join("c/vsxdata/common").c_str(), F_OK));
}

TEST_F(CFileSystemTest, MakingAnExistingDirectoryFails)
{
    ASSERT_TRUE(CFileSystem::MakeDirectory("C:"));
    ASSERT_TRUE(CFileSystem::MakeDirectory("C:\\Temp"));
    EXPECT_FALSE(CFileSystem::MakeDirectory("C:\\Temp"));
    // Another case names the same folder.
    EXPECT_FALSE(CFileSystem::MakeDirectory("c:\\temp"));
}

TEST_F(CFileSystemTest, DirectoryTestLeavesTheCurrentDirectory)
{
    ASSERT_TRUE(CFileSystem::MakeDirectory("C:"));
    const std::string before = CurrentDirectory();
    EXPECT_TRUE(CFileSystem::DirectoryExists("C:\\"));
    EXPECT_EQ(before, CurrentDirectory());
}

TEST_F(CFileSystemTest, FilesExistAndAreRemoved)
{
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("c/temp/Token.lck"), "x"));
    EXPECT_TRUE(CFileSystem::Exists("c:\\temp\\token.lck"));
    EXPECT_TRUE(CFileSystem::Exists("c:\\temp"));
    EXPECT_FALSE(CFileSystem::DirectoryExists("c:\\temp\\token.lck"));
    EXPECT_TRUE(CFileSystem::RemoveFile("c:\\temp\\TOKEN.LCK"));
    EXPECT_FALSE(CFileSystem::Exists("c:\\temp\\token.lck"));
    EXPECT_FALSE(CFileSystem::RemoveFile("c:\\temp\\token.lck"));
    EXPECT_FALSE(CFileSystem::RemoveFile("c:\\temp"));  // a directory is no file
}

}  // namespace
