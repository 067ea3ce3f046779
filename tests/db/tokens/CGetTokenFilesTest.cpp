// The files the token store leaves on disk: the shared token file replaced
// whole under its lock, and the scratch files in c:\temp (lock file and
// missing-tokens report) private, never truncated, never followed through a
// symbolic link.

#include "CGetToken.h"
#include "CTokenFixture.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class TokenFilesTest : public CTokenFixture {
protected:
    void StartStore()
    {
        WriteJson(JsonFile({JsonToken("THB_DATAPORT", 2, "\"3021\""), JsonToken("THB_FILE", 3, "\"x.thb\"")}));
        m_store.reset(new CGetToken);
        ClearMessages();
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    static ino_t Inode(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    /// Names in the token folder other than the token file and database.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(TvsxDir())) {
            const std::string name = entry.path().filename().string();
            if (name != "VSXTokens.json" && name != "tvsx.db")
                names.push_back(name);
        }
        return names;
    }

    std::string LockPath() const { return Root() + "/c/temp/token.lck"; }

    std::unique_ptr<CGetToken> m_store;
};

TEST_F(TokenFilesTest, SaveReplacesTheWholeFileAndKeepsItsMode)
{
    StartStore();
    ASSERT_EQ(0, ::chmod(JsonPath().c_str(), 0640));
    const ino_t before = Inode(JsonPath());
    m_store->saveJson();
    const std::string saved = dadutest::ReadFile(JsonPath());
    EXPECT_NE(saved.find("\"THB_DATAPORT\""), std::string::npos) << saved;
    EXPECT_NE(Inode(JsonPath()), before) << "the file was rewritten in place";
    EXPECT_EQ(Mode(JsonPath()), 0640u);
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(0, Count(QtWarningMsg, "Couldn't open save file."));
}

TEST_F(TokenFilesTest, SaveThatFailsHalfwayLeavesTheOldFileWhole)
{
    StartStore();
    const std::string old = dadutest::ReadFile(JsonPath());
    // A file-size cap below the new file's size: the write fails part-way.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &previous));
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    rlimit cap = saved;
    cap.rlim_cur = 16;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &cap));
    m_store->saveJson();
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &saved));
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(1, Count(QtWarningMsg, "Couldn't open save file."));
    EXPECT_EQ(dadutest::ReadFile(JsonPath()), old);
    EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
}

TEST_F(TokenFilesTest, ScratchFilesArePrivateNeverTruncatedAndNeverFollowed)
{
    const mode_t previousMask = ::umask(0);
    StartStore();
    m_store->getTokValueInt("NO_SUCH");  // writes the missing-tokens file
    ::umask(previousMask);
    EXPECT_EQ(Mode(LockPath()), 0600u);
    EXPECT_EQ(Mode(MissingPath()), 0600u);

    // Another process's lock file keeps its bytes.
    ASSERT_TRUE(dadutest::WriteFile(LockPath(), "held by another process"));
    EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ(dadutest::ReadFile(LockPath()), "held by another process");

    // A symbolic link planted in c:\temp is not written through.
    const std::string target = Root() + "/elsewhere";
    ASSERT_TRUE(dadutest::WriteFile(target, "precious"));
    fs::remove(LockPath());
    fs::create_symlink(target, LockPath());
    ClearMessages();
    EXPECT_EQ(0, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_GE(Count(QtWarningMsg, "Error creating handle to new file."), 1);
    EXPECT_EQ(dadutest::ReadFile(target), "precious");
}

}  // namespace
