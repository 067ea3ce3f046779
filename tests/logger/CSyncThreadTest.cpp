// The sync thread on real files: periodic syncs only after writes, the last
// sync at release, folder syncs, the free-space warning and its report.

#include "CSyncThread.h"

#include "CCaptureTrace.h"
#include "CRecordingFsm.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// VSX_ROOT points at the temporary folder, so the drive path "C:\log\x.thb" maps to
// <root>/c/log/x.thb.
class CSyncThreadTest : public ::testing::Test {
protected:
    CSyncThreadTest() : m_root("sync"), m_rootEnv("VSX_ROOT", m_root.Path().c_str()), m_machine(&m_trace) {}

    /// Creates C:\log\name and returns a descriptor of it.
    int OpenFile(const std::string& name)
    {
        ::mkdir((m_root.Path() + "/c").c_str(), 0755);
        ::mkdir((m_root.Path() + "/c/log").c_str(), 0755);
        // mkdir results are ignored because the folders may already exist from an earlier call.
        return ::open((m_root.Path() + "/c/log/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }

    dadutest::CTempDir m_root;
    dadutest::CScopedEnv m_rootEnv;
    CCaptureTrace m_trace;
    dadutest::CRecordingFsm m_machine;
};

// minFreeBytes 0 keeps the low-space warning out, so no data line is expected.
// SecondsSinceLastSync is -1 before the first sync.
TEST_F(CSyncThreadTest, SyncsAWrittenFileEachIntervalAndNeverWhileNothingIsWritten)
{
    CSyncSettings settings;
    settings.syncInterval = 50ms;
    settings.minFreeBytes = 0;
    CSyncThread sync(m_machine, settings);
    const int fd = OpenFile("a.thb");
    ASSERT_GE(fd, 0);
    sync.Track(fd, "C:\\log\\a.thb", 0);
    EXPECT_EQ(sync.SecondsSinceLastSync(), -1);

    // Nothing written yet: no sync for several intervals.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sync.SyncCount(), 0u);

    // Each write is synced within about an interval.
    for (uint64_t writes = 1; writes <= 3; ++writes) {
        ASSERT_EQ(::write(fd, "#THB", 4), 4);
        // Written gets the running total of writes, and one sync per reported total is expected.
        sync.Written(writes);
        ASSERT_TRUE(dadutest::WaitFor([&] { return sync.SyncCount() == writes; }, 10s)) << "write " << writes;
    }
    EXPECT_GE(sync.SecondsSinceLastSync(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sync.SyncCount(), 3u) << "synced while nothing new was written";

    // Release syncs once more, whatever was written, and closes the duplicate.
    sync.Release("C:\\log\\a.thb");
    ASSERT_TRUE(sync.Finish(10s));
    EXPECT_EQ(sync.SyncCount(), 4u);
    // F_GETFD failing shows that the descriptor handed to Track is closed.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the duplicate is still open";
    EXPECT_EQ(m_trace.DataLines().size(), 0u);
}

// A stream of hundreds of MB/s must not grow the page cache by its rate: the
// written pages leave it while the file is written, and the rest at release
// (with checksums on, behind the digest's reading).
TEST_F(CSyncThreadTest, PagesOnDiskLeaveThePageCacheWhileWrittenAndTheRestAtRelease)
{
    if (dadutest::OnTmpfs(m_root.Path()))
        GTEST_SKIP() << "the test folder is on tmpfs, whose pages are the files themselves";
    // Each step writes one 1 MiB chunk every 20 ms, for at most 1024 chunks or 20 s.
    constexpr std::size_t kChunk = 1 << 20;
    const std::vector<char> chunk(kChunk, 'x');
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const bool checksums : {false, true}) {
        SCOPED_TRACE(checksums ? "checksums on" : "checksums off");
        CSyncSettings settings;
        settings.minFreeBytes = 0;
        settings.checksums = checksums;
        CSyncThread sync(m_machine, settings);
        const std::string name = checksums ? "e.thb" : "d.thb";
        const std::string path = m_root.Path() + "/c/log/" + name;
        const int fd = OpenFile(name);
        ASSERT_GE(fd, 0);
        // Track gets a duplicate, so the test's own descriptor stays open for the writes.
        sync.Track(::dup(fd), "C:\\log\\" + name, 0);
        // 50 MB/s until at most half of what was written is still cached.
        uint64_t writes = 0;
        bool mostlyDropped = false;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!mostlyDropped && writes < 1024 && std::chrono::steady_clock::now() < deadline) {
            ASSERT_EQ(::write(fd, chunk.data(), kChunk), static_cast<ssize_t>(kChunk));
            sync.Written(++writes);
            std::this_thread::sleep_for(20ms);
            // The loop needs at least 8 MiB written and less than half of it cached. For example,
            // after 8 chunks and with 4096-byte pages, fewer than 1024 pages may be resident.
            mostlyDropped = writes >= 8 && dadutest::ResidentPages(path) * page < writes * kChunk / 2;
        }
        EXPECT_TRUE(mostlyDropped) << dadutest::ResidentPages(path) << " pages cached after " << writes << " MB";
        ::close(fd);
        sync.Release("C:\\log\\" + name);
        ASSERT_TRUE(sync.Finish(30s));
        // After Finish, none of the file's pages may remain cached.
        EXPECT_EQ(dadutest::ResidentPages(path), 0u);
        ::unlink(path.c_str());
    }
    EXPECT_EQ(m_trace.DataLines(), std::vector<std::string>{});
}

// An interval of 0 turns off the periodic syncs; only the release syncs.
TEST_F(CSyncThreadTest, IntervalZeroSyncsOnlyAtRelease)
{
    CSyncSettings settings;
    settings.syncInterval = 0ms;
    settings.minFreeBytes = 0;
    CSyncThread sync(m_machine, settings);
    const int fd = OpenFile("b.thb");
    ASSERT_GE(fd, 0);
    sync.Track(fd, "C:\\log\\b.thb", 0);
    ASSERT_EQ(::write(fd, "#THB", 4), 4);
    sync.Written(1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(sync.SyncCount(), 0u);
    sync.Release("C:\\log\\b.thb");
    ASSERT_TRUE(sync.Finish(10s));
    EXPECT_EQ(sync.SyncCount(), 1u);
}

// Finish syncs a file still tracked and closes its descriptor.
TEST_F(CSyncThreadTest, FinishSyncsAFileThatWasNeverReleased)
{
    CSyncSettings settings;
    settings.minFreeBytes = 0;
    CSyncThread sync(m_machine, settings);
    const int fd = OpenFile("c.thb");
    ASSERT_GE(fd, 0);
    sync.Track(fd, "C:\\log\\c.thb", 0);
    ASSERT_TRUE(sync.Finish(10s));
    EXPECT_EQ(sync.SyncCount(), 1u);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

// Default settings are used; a folder that does not exist gets exactly this one warning line.
TEST_F(CSyncThreadTest, AFolderThatCannotBeSyncedGetsALine)
{
    CSyncSettings settings;
    CSyncThread sync(m_machine, settings);
    sync.SyncFolder("C:\\missing\\x.thb");
    ASSERT_TRUE(sync.Finish(10s));
    EXPECT_EQ(m_trace.DataLines(),
              std::vector<std::string>{"\n\tWARNING: Not able to sync folder of datagram log file:\n\t         "
                                       "C:\\missing\\x.thb."});
}

TEST_F(CSyncThreadTest, LowSpaceWarnsOnceAtOpenAndHandsOneReportOver)
{
    CSyncSettings settings;
    // Every file system has less free space than its whole size.
    settings.minFreeBytes = 100;
    settings.minFreePercent = true;
    settings.lowSpaceMessage = 1455;
    CSyncThread sync(m_machine, settings);
    const int first = OpenFile("d.thb");
    ASSERT_GE(first, 0);
    sync.Track(first, "C:\\log\\d.thb", 0);
    // FreeBytes is negative until the free space has been measured.
    ASSERT_TRUE(dadutest::WaitFor([&] { return sync.FreeBytes() >= 0; }, 10s));
    ASSERT_TRUE(dadutest::WaitFor([&] { return m_trace.DataLines().size() == 1; }, 10s));
    EXPECT_EQ(m_trace.DataLines()[0].rfind("\n\tWARNING: Low free space for datagram log files:\n\t         ", 0), 0u)
        << m_trace.DataLines()[0];
    EXPECT_NE(m_trace.DataLines()[0].find(" MB free in C:\\log."), std::string::npos) << m_trace.DataLines()[0];
    const int64_t reported = sync.TakeLowSpaceReport();
    // The report is the free space in whole MiB, and taking it clears it, so a second take gives
    // -1.
    EXPECT_EQ(reported, sync.FreeBytes() / (1024 * 1024));
    EXPECT_EQ(sync.TakeLowSpaceReport(), -1) << "one report per warning";

    // The next file's open is within the repeat window: no second warning.
    sync.Release("C:\\log\\d.thb");
    const int second = OpenFile("e.thb");
    ASSERT_GE(second, 0);
    sync.Track(second, "C:\\log\\e.thb", 0);
    sync.Release("C:\\log\\e.thb");
    ASSERT_TRUE(sync.Finish(10s));
    EXPECT_EQ(m_trace.DataLines().size(), 1u);
    EXPECT_EQ(sync.TakeLowSpaceReport(), -1);
}

// Without a message number, the warning line is still written, but no report is kept.
TEST_F(CSyncThreadTest, NoMessageNumberNoReport)
{
    CSyncSettings settings;
    settings.minFreeBytes = 100;
    settings.minFreePercent = true;
    CSyncThread sync(m_machine, settings);
    const int fd = OpenFile("f.thb");
    ASSERT_GE(fd, 0);
    sync.Track(fd, "C:\\log\\f.thb", 0);
    ASSERT_TRUE(sync.Finish(10s));
    EXPECT_EQ(m_trace.DataLines().size(), 1u);
    EXPECT_EQ(sync.TakeLowSpaceReport(), -1);
}

}  // namespace

namespace {

class CSyncThreadChecksumTest : public CSyncThreadTest {};

// Renamed tells the thread about the move, so the first file's line names a_1.thb. Two lines
// result, and "sha256sum -c" accepts both files.
TEST_F(CSyncThreadChecksumTest, ReleasedFilesGetLinesThatFollowAMoveAsideAndSha256sumAccepts)
{
    CSyncSettings settings;
    settings.minFreeBytes = 0;
    settings.checksums = true;
    const std::string folder = m_root.Path() + "/c/log";
    {
        CSyncThread sync(m_machine, settings);
        const int first = OpenFile("a.thb");
        ASSERT_GE(first, 0);
        // Track gets a duplicate so the test can write and close its own descriptor before
        // Release.
        sync.Track(::dup(first), "C:\\log\\a.thb", 0);
        ASSERT_EQ(::write(first, "#THB first", 10), 10);
        ::close(first);
        sync.Release("C:\\log\\a.thb");
        // The same name again: the first file is moved aside, perhaps while
        // it is still being digested.
        ASSERT_EQ(::rename((folder + "/a.thb").c_str(), (folder + "/a_1.thb").c_str()), 0);
        sync.Renamed("C:\\log\\a.thb", "C:\\log\\a_1.thb");
        const int second = OpenFile("a.thb");
        ASSERT_GE(second, 0);
        sync.Track(::dup(second), "C:\\log\\a.thb", 1);
        ASSERT_EQ(::write(second, "#THB second", 11), 11);
        ::close(second);
        sync.Release("C:\\log\\a.thb");
        ASSERT_TRUE(sync.Finish(std::chrono::seconds(30)));
    }
    const std::string sums = dadutest::ReadFile(folder + "/SHA256SUMS");
    EXPECT_NE(sums.find("  a_1.thb\n"), std::string::npos) << sums;
    EXPECT_NE(sums.find("  a.thb\n"), std::string::npos) << sums;
    EXPECT_EQ(std::count(sums.begin(), sums.end(), '\n'), 2) << sums;
    EXPECT_EQ(std::system(("cd '" + folder + "' && sha256sum --quiet -c SHA256SUMS").c_str()), 0) << sums;
    EXPECT_EQ(m_trace.DataLines(), std::vector<std::string>{});
}

}  // namespace
