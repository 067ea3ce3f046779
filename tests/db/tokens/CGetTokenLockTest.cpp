// The inter-process lock around the JSON file, held by a real second process.

#include "CByteRangeLock.h"
#include "CGetToken.h"
#include "CTokenFixture.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

/// A child process that locks bytes 0 to 255 of the token lock file and holds
/// them until it is told to let go (or 60 s have passed).
class CLockHolder {
public:
    CLockHolder()
    {
        if (::pipe(m_toChild) != 0 || ::pipe(m_toParent) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0)
            RunChild();
    }
    ~CLockHolder()
    {
        Release();
        if (m_pid > 0) {
            int status = 0;
            dadutest::WaitFor([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; });
        }
        for (int fd : {m_toChild[0], m_toChild[1], m_toParent[0], m_toParent[1]})
            if (fd >= 0)
                ::close(fd);
    }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

    /// True once the child reports that it holds the lock.
    bool WaitLocked()
    {
        if (m_pid <= 0)
            return false;
        pollfd in = {m_toParent[0], POLLIN, 0};
        if (::poll(&in, 1, 30000) != 1)
            return false;
        char reply = 0;
        return ::read(m_toParent[0], &reply, 1) == 1 && reply == 'L';
    }
    /// Tells the child to drop the lock and end; safe to call from any thread, and twice.
    void Release()
    {
        if (m_pid > 0 && m_toChild[1] >= 0) {
            const char go = 'R';
            [[maybe_unused]] ssize_t ignored = ::write(m_toChild[1], &go, 1);
            ::close(m_toChild[1]);
            m_toChild[1] = -1;
        }
    }

private:
    [[noreturn]] void RunChild()
    {
        CByteRangeLock lock;
        const bool locked = lock.Create("c:\\temp\\token.lck") && lock.TryLock(0, 256);
        const char reply = locked ? 'L' : 'E';
        [[maybe_unused]] ssize_t ignored = ::write(m_toParent[1], &reply, 1);
        pollfd in = {m_toChild[0], POLLIN, 0};
        ::poll(&in, 1, 60000);
        lock.Close();
        ::_exit(0);
    }

    int m_toChild[2] = {-1, -1};
    int m_toParent[2] = {-1, -1};
    pid_t m_pid = -1;
};

using LockTest = CTokenFixture;

TEST_F(LockTest, ReadWaitsForAnotherProcessAndThenSucceeds)
{
    WriteJson(JsonFile({JsonToken("THB_DATAPORT", 2, "\"3021\"")}));
    CGetToken store;
    ClearMessages();

    CLockHolder holder;
    ASSERT_TRUE(holder.WaitLocked());
    // The holder lets go once the store has found the lock taken.
    SetMessageHook([&holder](QtMsgType type, const std::string& text) {
        if (type == QtDebugMsg && text == "File lock failed. Sleep some")
            holder.Release();
    });
    EXPECT_EQ(3021, store.getTokValueInt("THB_DATAPORT"));
    SetMessageHook(nullptr);

    EXPECT_GE(Count(QtDebugMsg, "File lock failed. Sleep some"), 1);
    EXPECT_EQ(1, Count(QtDebugMsg, "File lock secured"));
    EXPECT_EQ(0, Count(QtWarningMsg, "File lock failed. Giving up after 100 tries"));
}

TEST_F(LockTest, LockHeldPastTheRetriesGivesUp)
{
    WriteJson(JsonFile({JsonToken("THB_FILE", 3, "\"x.thb\"")}));
    CGetToken store;
    ClearMessages();

    {
        CLockHolder holder;
        ASSERT_TRUE(holder.WaitLocked());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("", store.getTokValueStr("THB_FILE"));
        // 100 tries 100 ms apart.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    }
    EXPECT_EQ(100, Count(QtDebugMsg, "File lock failed. Sleep some"));
    EXPECT_EQ(1, Count(QtWarningMsg, "File lock failed. Giving up after 100 tries"));
    EXPECT_EQ(1, Count(QtWarningMsg, "CGetToken - read failed"));
    EXPECT_EQ(0, Count(QtDebugMsg, "Read json file"));
    EXPECT_EQ("", dadutest::ReadFile(MissingPath()));

    // The handle was closed on giving up: the next read takes the lock at once.
    ClearMessages();
    EXPECT_EQ("x.thb", store.getTokValueStr("THB_FILE"));
    EXPECT_EQ(0, Count(QtDebugMsg, "File lock failed. Sleep some"));
}

}  // namespace
