// The log files' durability in the real process: where and how often the
// files are synced (seen with strace), files left by SIGKILL at random
// moments of a stream, and a file system that fills up while logging.

#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kLowSpace = "DADUdazav: WARNING: low free space for datagram log files: ";
const std::string kSpaceBack = "DADUdazav: free space for datagram log files is back: ";

double EpochSeconds()
{
    // Wall-clock seconds since the epoch, as a fraction, so they can be compared directly with
    // strace -ttt timestamps.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// Thread ids of the process whose name is `name`.
std::vector<int> ThreadsNamed(pid_t pid, const std::string& name)
{
    std::vector<int> found;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // If the task folder cannot be opened, dir is null, the loop never runs, and the result is
    // empty.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), &closedir);
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr)
            break;
        // Only the numeric entries are thread ids; this skips "." and "..".
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::string comm = dadutest::ReadFile(tasks + "/" + entry->d_name + "/comm");
        // The kernel ends comm with a newline, which must go before the name can be compared.
        if (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            found.push_back(std::stoi(entry->d_name));
    }
    return found;
}

/// One sync call seen by strace: thread, time, call and the path of its descriptor.
struct SSyncCall {
    int tid;
    double at;
    std::string call;
    std::string path;
};

/// strace -f attached to a running process, its syncs written to a file.
class CSyncTrace {
public:
    CSyncTrace(pid_t pid, const std::string& output) : m_output(output)
    {
        // In the child, stderr is sent to output.err so that WaitAttached and Errors can read
        // strace's attach messages; the trace itself goes to output through -o.
        m_pid = fork();
        if (m_pid == 0) {
            const int err = ::open((output + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0)
                dup2(err, 2);
            const std::string target = std::to_string(pid);
            // With -f and -o, each line starts with the thread id; -ttt adds epoch seconds with
            // microseconds, and -y shows each descriptor's path in angle brackets. Only the three
            // sync calls are traced.
            execlp("strace", "strace", "-f", "-ttt", "-y", "-e", "trace=fdatasync,fsync,sync_file_range", "-o", output.c_str(),
                   "-p", target.c_str(), static_cast<char*>(nullptr));
            // The child reaches this only if exec fails, for instance when strace is missing; 127
            // is the shell's code for a command not found.
            _exit(127);
        }
    }
    ~CSyncTrace() { Stop(); }
    CSyncTrace(const CSyncTrace&) = delete;
    CSyncTrace& operator=(const CSyncTrace&) = delete;

    /// True once strace has attached to `threads` threads.
    bool WaitAttached(std::size_t threads)
    {
        // "Process N attached with T threads", or one line per thread.
        return dadutest::WaitFor([&] {
            const std::string err = dadutest::ReadFile(m_output + ".err");
            std::size_t count = 0;
            // Each occurrence of "attached" is counted, covering strace's one line per thread. The
            // summary form "attached with T threads" is accepted as well.
            for (std::size_t at = err.find("attached"); at != std::string::npos; at = err.find("attached", at + 1))
                ++count;
            return count >= threads || err.find("attached with " + std::to_string(threads) + " threads") !=
                                            std::string::npos;
        }, 30s);
    }

    /// Detaches and returns every sync call seen.
    std::vector<SSyncCall> Stop()
    {
        if (m_pid > 0) {
            // SIGINT makes strace detach from the logger and finish its output file before
            // exiting, so waitpid is called before the file is read. After the first call, m_pid
            // is -1 and a later Stop only re-reads the file.
            kill(m_pid, SIGINT);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        std::vector<SSyncCall> calls;
        std::ifstream in(m_output);
        // For a line "4321 12.500000 fdatasync(7</logs/a.thb>) = 0", the result is tid 4321, time
        // 12.5, call fdatasync and path /logs/a.thb. Lines without a descriptor path are skipped.
        const std::regex line(R"(^(\d+)\s+(\d+\.\d+)\s+(fdatasync|fsync|sync_file_range)\(\d+<([^>]*)>)");
        std::string text;
        while (std::getline(in, text)) {
            std::smatch match;
            if (std::regex_search(text, match, line))
                calls.push_back({std::stoi(match[1]), std::stod(match[2]), match[3], match[4]});
        }
        return calls;
    }

    std::string Errors() const { return dadutest::ReadFile(m_output + ".err"); }

private:
    std::string m_output;
    pid_t m_pid = -1;
};

std::size_t TaskCount(pid_t pid)
{
    std::size_t count = 0;
    std::istringstream status(dadutest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            count = std::stoul(line.substr(8));
    return count;
}

class LoggerDurabilityTest : public CLoggerProcessTest {
protected:
    /// Starts the logger and waits for its first status sentence of this run.
    void StartRun()
    {
        // The status total is recorded before starting, so a status sentence left over from an
        // earlier run of the same object does not count as this run's.
        const std::size_t before = m_logger.Status().Total();
        ASSERT_NO_FATAL_FAILURE(Start());
        // The wait also ends if the logger exits, so a crash at start fails at once with its
        // stderr instead of waiting out the timeout.
        ASSERT_TRUE(dadutest::WaitFor([&] { return m_logger.Status().Total() > before || !m_logger.Running(); }))
            << "no status sentence from the logger";
        ASSERT_GT(m_logger.Status().Total(), before) << "the logger ended:\n" << m_logger.Stderr();
    }

    /// "Datagrams: received R, logged L, refused by the file F, dropped by the kernel K".
    static bool ParseSummary(const std::string& err, uint64_t& received, uint64_t& logged, uint64_t& refused,
                             uint64_t& dropped)
    {
        // The newlines on both sides make the summary a line of its own in stderr.
        static const std::regex summary("\nDatagrams: received ([0-9]+), logged ([0-9]+), refused by the file "
                                        "([0-9]+), dropped by the kernel ([0-9]+)\n");
        std::smatch match;
        if (!std::regex_search(err, match, summary))
            return false;
        received = std::stoull(match[1]);
        logged = std::stoull(match[2]);
        refused = std::stoull(match[3]);
        dropped = std::stoull(match[4]);
        return true;
    }
};

// ---------------------------------------------------------------------------
// Sync cadence

TEST_F(LoggerDurabilityTest, SyncsRunOnTheSyncThreadOncePerSecondWhileDataFlowsAndNeverWhileIdle)
{
    if (system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    // strace must be present before anything starts, because the sync cadence can only be observed
    // by tracing the logger's own system calls.
    ASSERT_NO_FATAL_FAILURE(StartReady());
    // The thread is found by the name the kernel reports in /proc, so exactly one thread named
    // dadu-sync must exist once the logger is ready.
    const std::vector<int> syncThreads = ThreadsNamed(m_logger.Pid(), "dadu-sync");
    ASSERT_EQ(syncThreads.size(), 1u) << "no thread named dadu-sync";
    const int syncThread = syncThreads.front();

    dadutest::CTempDir scratch("strace");
    CSyncTrace trace(m_logger.Pid(), scratch.Join("syncs"));
    // The thread count is read at this moment; waiting for strace to report that many attachments
    // keeps early syncs from going unseen.
    if (!trace.WaitAttached(TaskCount(m_logger.Pid())))
        GTEST_SKIP() << "strace could not attach to the logger: " << trace.Errors();

    // A stream of 4.5 s, with a new file in another folder halfway.
    constexpr std::size_t kPayload = 200;
    const std::string folder = m_logger.DefaultLogDir();
    // EpochSeconds is used for every mark because strace -ttt stamps calls with wall-clock epoch
    // seconds, so the stream window and the traced calls share one clock.
    std::string first;
    const std::string firstPath = OpenWith(Datagram(0, kPayload), folder, first);
    ASSERT_FALSE(firstPath.empty()) << "no log file";
    uint32_t sequence = 1;
    const double streamStart = EpochSeconds();
    // The first predicate fires once, at 2.0 s, and sends the sentence that opens second.thb in
    // another folder; the stream then ends at 4.5 s, giving about 2.5 s of data into the new file.
    const SStream stream = StreamDatagrams(
        sequence, kPayload, [&] { return EpochSeconds() - streamStart >= 2.0; },
        [&] { m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\second,second.thb,30,3021\n\r"); },
        [&] { return EpochSeconds() - streamStart >= 4.5; });
    const double streamEnd = EpochSeconds();
    ASSERT_TRUE(stream.done);
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNewFile", 1));
    const std::string secondFolder = m_logger.NativePath("C:\\vsxdata\\second");
    ASSERT_TRUE(dadutest::WaitFor([&] { return CLoggerProcess::FileSize(secondFolder + "/second.thb") > 0; }));

    // The logger may still be writing what it received (a loaded machine,
    // every call stopped by strace): idle begins when the files stop growing.
    double lastGrowth = EpochSeconds();
    long long lastSize = 0;
    // The files count as idle once their combined size has not changed for 1.5 s; up to 60 s are
    // allowed because every traced call slows the logger.
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            const long long size =
                CLoggerProcess::FileSize(firstPath) + CLoggerProcess::FileSize(secondFolder + "/second.thb");
            if (size != lastSize) {
                lastSize = size;
                lastGrowth = EpochSeconds();
            }
            return EpochSeconds() - lastGrowth >= 1.5;
        },
        60s));
    // Idle is counted from 2.5 s after the last growth, which leaves the sync thread time for its
    // last pending sync. The wait above returns at least 1.5 s after lastGrowth and the sleep adds
    // 6 s, so idleEnd is at least lastGrowth + 7.5 s, a window of at least 5 s.
    const double idleStart = lastGrowth + 2.5;
    // Observing that nothing happens while idle takes a while of nothing.
    std::this_thread::sleep_for(6s);
    const double idleEnd = EpochSeconds();
    const std::vector<SSyncCall> calls = trace.Stop();

    std::size_t whileStreaming = 0;
    std::size_t whileIdle = 0;
    std::size_t writebackWhileStreaming = 0;
    std::size_t writebackWhileIdle = 0;
    bool firstFileReleased = false;
    bool secondFolderSynced = false;
    std::string others;
    for (const SSyncCall& call : calls) {
        // A path ending in .thb is treated as a log file; the folders themselves appear when the
        // logger syncs a directory descriptor. Anything else is only printed, not judged.
        const bool logFile = call.path.size() > 4 && call.path.compare(call.path.size() - 4, 4, ".thb") == 0;
        const bool logFolder = call.path == folder || call.path == secondFolder;
        if (!logFile && !logFolder) {
            others += std::to_string(call.tid) + " " + call.call + " " + call.path + "\n";
            continue;
        }
        // Every sync that touches a log file or log folder must come from the one dadu-sync
        // thread.
        EXPECT_EQ(call.tid, syncThread) << call.call << " of " << call.path << " off the sync thread";
        if (call.call == "fdatasync" && logFile) {
            // Counting starts 1.0 s into the stream so that the first second, before any periodic
            // sync is due, does not count.
            if (call.at >= streamStart + 1.0 && call.at <= streamEnd)
                ++whileStreaming;
            if (call.at >= idleStart && call.at <= idleEnd)
                ++whileIdle;
            // The new-file sentence was sent at 2.0 s, so an fdatasync of the first path after
            // that shows the old file got a final sync when it was left.
            if (call.path == firstPath && call.at >= streamStart + 2.0)
                firstFileReleased = true;
        }
        if (call.call == "sync_file_range" && logFile) {
            if (call.at >= streamStart + 1.0 && call.at <= streamEnd)
                ++writebackWhileStreaming;
            if (call.at >= idleStart && call.at <= idleEnd)
                ++writebackWhileIdle;
        }
        // fsync on the second folder's own path means the directory entry of the new file was made
        // durable.
        if (call.call == "fsync" && call.path == secondFolder)
            secondFolderSynced = true;
    }
    // 3.5 s of stream after the first second: at least one sync a second,
    // with room for a slow machine.
    EXPECT_GE(whileStreaming, 2u) << "syncs of the open file while data flowed";
    EXPECT_EQ(whileIdle, 0u) << "syncs while nothing new was written";
    // Writeback is started between the syncs, a few times a second, and
    // never for a file that has not changed.
    EXPECT_GT(writebackWhileStreaming, whileStreaming) << "writeback started between syncs";
    EXPECT_EQ(writebackWhileIdle, 0u) << "writeback started while nothing new was written";
    EXPECT_TRUE(firstFileReleased) << "no last sync of the first file after the new start sentence";
    EXPECT_TRUE(secondFolderSynced) << "the new file's folder was not synced";
    std::cout << "syncs while streaming: " << whileStreaming << ", writeback starts: " << writebackWhileStreaming
              << "; other sync calls:\n" << others;
}

// ---------------------------------------------------------------------------
// Crashes

TEST_F(LoggerDurabilityTest, EightKillsAtRandomMomentsOfAStreamLeaveWholeFilesThatNeverChange)
{
    constexpr std::size_t kPayload = 300;
    constexpr int kKills = 8;
    // The seed comes from the clock, so each run kills at different moments; SCOPED_TRACE prints
    // it with any failure.
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    // Each run lives 100 to 1500 ms of streaming before SIGKILL.
    std::uniform_int_distribution<int> lifetime(100, 1500);
    SCOPED_TRACE("random seed " + std::to_string(seed));

    const std::string folder = m_logger.DefaultLogDir();
    // Contents are kept rather than names, because a later run may move an earlier file aside
    // under another name; a multiset keeps files with equal contents apart.
    std::multiset<std::string> earlier;
    // The sequence carries over from run to run, so every datagram number is unique across all
    // files in the folder and a duplicate shows up as a repeat in seen.
    uint32_t sequence = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1));
        ASSERT_NO_FATAL_FAILURE(StartRun());
        // Back on its ports at once.
        EXPECT_TRUE(m_logger.HoldsUdpPort(dadue2e::kDataPort));
        EXPECT_TRUE(m_logger.HoldsUdpPort(dadue2e::kCommandPort));

        const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime(random));
        const SStream stream = StreamDatagrams(
            sequence, kPayload, [&] { return std::chrono::steady_clock::now() >= killAt; },
            [&] { m_logger.Signal(SIGKILL); }, [&] { return !m_logger.Running(); });
        ASSERT_TRUE(stream.acted && stream.done) << "the logger was not killed";
        const std::optional<int> status = m_logger.WaitExit();
        ASSERT_TRUE(status.has_value());
        // WaitExit is expected to report a death by signal as 1000 plus the signal number, here
        // 1000 + 9 = 1009.
        EXPECT_EQ(*status, 1000 + SIGKILL);

        // Every file: whole datagrams in rising order, none in two files.
        std::set<uint32_t> seen;
        std::multiset<std::string> contents;
        for (const std::string& name : CLoggerProcess::ListFiles(folder)) {
            const std::string content = dadutest::ReadFile(folder + "/" + name);
            std::string why;
            // WholeDatagrams fails the file when its content is not made only of complete
            // datagrams of this payload size, which is what a torn write at the kill would leave.
            const std::optional<std::vector<uint32_t>> sequences = WholeDatagrams(content, kPayload, why);
            ASSERT_TRUE(sequences.has_value()) << name << ": " << why;
            for (std::size_t i = 0; i < sequences->size(); ++i) {
                if (i > 0) {
                    EXPECT_LT((*sequences)[i - 1], (*sequences)[i]) << name << " out of order";
                }
                EXPECT_TRUE(seen.insert((*sequences)[i]).second) << "datagram " << (*sequences)[i] << " twice";
            }
            contents.insert(content);
        }
        // What earlier runs left is still there, moved aside at most.
        for (const std::string& content : earlier)
            EXPECT_EQ(contents.count(content), earlier.count(content)) << "an earlier file changed";
        // A run that logged anything adds at least one new file, so the set of contents must grow
        // on every kill.
        EXPECT_GT(contents.size(), earlier.size()) << "the run logged nothing";
        earlier = contents;
    }
    // A last clean start after all the kills checks that the logger still starts, and that it
    // exits with status 0 when terminated.
    ASSERT_NO_FATAL_FAILURE(StartRun());
    EXPECT_EQ(m_logger.Terminate(), std::optional<int>(0));
}

// ---------------------------------------------------------------------------
// A full file system

/// A tmpfs of `size` mounted over `folder` for the life of the object.
class CSmallFileSystem {
public:
    CSmallFileSystem(const std::string& folder, const std::string& size) : m_folder(folder)
    {
        // mode=0755 gives the mount root ordinary directory permissions; the mount hides whatever
        // the folder held until the object is destroyed.
        m_mounted = ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                            ("size=" + size + ",mode=0755").c_str()) == 0;
        // errno is read at once, before any other call can overwrite it.
        m_error = m_mounted ? "" : std::strerror(errno);
    }
    ~CSmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    CSmallFileSystem(const CSmallFileSystem&) = delete;
    CSmallFileSystem& operator=(const CSmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

private:
    std::string m_folder;
    bool m_mounted = false;
    std::string m_error;
};

TEST_F(LoggerDurabilityTest, FillingTheFileSystemWarnsFirstCountsRefusedDatagramsAndResumesWhenSpaceIsFreed)
{
    // mount needs root, so without it the test is skipped rather than failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string mountPoint = m_logger.DefaultLogDir();
    CSmallFileSystem small(mountPoint, "8m");
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << small.Error();
    // 4 MiB taken by something else; the mark at 2 MiB leaves 2 MiB of
    // logging above it and 2 MiB below it, and 4 MiB come back with the
    // other data's removal.
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string filler = mountPoint + "/other-data.bin";
    // The filler takes 4 of the 8 MiB and stands in for other data on the same file system;
    // removing it later frees that space.
    ASSERT_TRUE(dadutest::WriteFile(filler, std::string(4 * kMiB, 'x')));
    m_logger.SetEnvironment("DADU_MIN_FREE", std::to_string(2 * kMiB));
    ASSERT_NO_FATAL_FAILURE(StartReady());
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\common\\thbinary\\logs,first.thb,30,3021\n\r"));
    // Two JobPrepLogging lines are awaited: the logger prepares once at start and again for this
    // sentence.
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    const std::string folder = mountPoint + "/logs";

    constexpr std::size_t kPayload = 8000;
    std::string expected;
    // The first datagram of the file has sequence 0; sequences then rise by one per datagram.
    const std::string firstPath = OpenWith(Datagram(0, kPayload), folder, expected);
    ASSERT_FALSE(firstPath.empty()) << "no log file";
    uint32_t sequence = 1;
    // 2.5 MiB: below the mark, far from full.
    while (expected.size() < 5 * kMiB / 2)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(sequence++, kPayload), firstPath, expected));

    // The next file's open reads the free space.
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,178,C:\\vsxdata\\common\\thbinary\\logs,second.thb,30,3021\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNewFile", 1));
    std::string second;
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(sequence++, kPayload), folder + "/second.thb", second));
    ASSERT_TRUE(m_logger.WaitStderrCount(kLowSpace, 1)) << "no low-space warning";
    // No write error may appear yet, since about 1.5 MiB is still free when the warning is due.
    EXPECT_EQ(m_logger.StderrCount(kWriteError), 0u) << "the warning came after the disk was full";
    // The indented warning block must appear once, alongside the single-line warning above.
    EXPECT_EQ(m_logger.StderrCount("\n\tWARNING: Low free space for datagram log files:\n\t         "), 1u);
    // The next datagram's job raises the system message.
    ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(sequence++, kPayload), folder + "/second.thb", second));
    // ArrivedMessageCount(1455) is polled until exactly one row exists; the count is printed on
    // failure.
    EXPECT_TRUE(dadutest::WaitFor([&] { return m_logger.ArrivedMessageCount(1455) == 1; }))
        << "rows for 1455: " << m_logger.ArrivedMessageCount(1455);

    // Until full: the file refuses whole datagrams and keeps only whole ones.
    uint64_t sent = sequence;
    // Each poll sends one more datagram until three write errors are logged; an 8000-byte payload
    // fills the remaining space within a few hundred datagrams.
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            m_logger.SendData(Datagram(sequence++, kPayload));
            return m_logger.StderrCount(kWriteError) >= 3;
        },
        60s))
        << "the file system never filled";
    // A full file system must not stop the process.
    EXPECT_TRUE(m_logger.Running());
    // The warning is raised once; it is not repeated while space stays low during this test.
    EXPECT_EQ(m_logger.StderrCount(kLowSpace), 1u) << "warned again within ten minutes";

    // Space comes back: writing goes on in the same file, and the periodic
    // check says so.
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    const long long before = CLoggerProcess::FileSize(folder + "/second.thb");
    ASSERT_TRUE(dadutest::WaitFor(
        [&] {
            m_logger.SendData(Datagram(sequence++, kPayload));
            return CLoggerProcess::FileSize(folder + "/second.thb") > before;
        },
        30s))
        << "writing did not resume";
    // The space-back line comes from a periodic check rather than from the write, so up to 60 s
    // are allowed.
    EXPECT_TRUE(m_logger.WaitStderrCount(kSpaceBack, 1, 60s)) << "no line when space came back";
    // Sequences start at 0, so sequence equals the number of datagrams sent.
    sent = sequence;

    std::string why;
    const std::optional<std::vector<uint32_t>> kept =
        WholeDatagrams(dadutest::ReadFile(folder + "/second.thb"), kPayload, why);
    EXPECT_TRUE(kept.has_value()) << why;
    const std::optional<int> status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    uint64_t received = 0, logged = 0, refused = 0, dropped = 0;
    ASSERT_TRUE(ParseSummary(m_logger.Stderr(), received, logged, refused, dropped)) << "no Datagrams line";
    // Each datagram the logger received is either written or refused, never lost in between.
    EXPECT_EQ(received, logged + refused) << "every received datagram is logged or refused";
    EXPECT_GE(refused, 3u);
    // Datagrams the logger received or the kernel dropped can't outnumber those the test sent.
    EXPECT_LE(received + dropped, sent);
    // Each logged datagram takes exactly payload plus header bytes, so the two file sizes together
    // must equal logged times that; for example, 300 logged datagrams would need 300 * (8000 +
    // kDatagramHeader) bytes.
    EXPECT_EQ(logged * (kPayload + kDatagramHeader),
              static_cast<uint64_t>(CLoggerProcess::FileSize(firstPath) +
                                    CLoggerProcess::FileSize(folder + "/second.thb")));
}

// ---------------------------------------------------------------------------
// Checksums

TEST_F(LoggerDurabilityTest, ChecksumsListEveryClosedFileAndFollowAMoveAside)
{
    m_logger.SetEnvironment("DADU_CHECKSUMS", "1");
    ASSERT_NO_FATAL_FAILURE(StartReady());
    const std::string folder = m_logger.NativePath("C:\\vsxdata\\sums");
    const std::string sentence = "$THVSX,178,C:\\vsxdata\\sums,same.thb,30,3021\n\r";
    ASSERT_TRUE(m_logger.SendCommand(sentence));
    // The second JobPrepLogging line belongs to this sentence; the first comes from start-up.
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobPrepLogging", 2));
    std::string first;
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(SendLogged(Datagram(i, 500), folder + "/same.thb", first));
    // The same name again: the first file is moved aside and its line follows.
    ASSERT_TRUE(m_logger.SendCommand(sentence));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNewFile", 1));
    ASSERT_TRUE(m_logger.SendData(Datagram(3, 500)));
    ASSERT_TRUE(m_logger.WaitStderrCount("\n\tRenamed existing datagram log file:", 1));
    const auto oneDatagram = static_cast<long long>(Datagram(3, 500).size());
    // same.thb holding exactly one datagram confirms it is the new file with only datagram 3, not
    // the old one appended to.
    ASSERT_TRUE(dadutest::WaitFor([&] { return CLoggerProcess::FileSize(folder + "/same.thb") == oneDatagram; }));
    ASSERT_TRUE(m_logger.SendCommand("$THVSX,179,\n\r"));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobStopLogging", 1));

    // Two lines are expected: one for the moved-aside file and one for same.thb after the stop
    // sentence closes it.
    ASSERT_TRUE(dadutest::WaitFor([&] {
        const std::string sums = dadutest::ReadFile(folder + "/SHA256SUMS");
        return std::count(sums.begin(), sums.end(), '\n') == 2;
    })) << dadutest::ReadFile(folder + "/SHA256SUMS");
    const std::string sums = dadutest::ReadFile(folder + "/SHA256SUMS");
    std::set<std::string> listed;
    std::istringstream lines(sums);
    for (std::string line; std::getline(lines, line);)
        listed.insert(line.substr(66));
    std::set<std::string> files;
    for (const std::string& name : CLoggerProcess::ListFiles(folder))
        if (name != "SHA256SUMS")
            files.insert(name);
    EXPECT_EQ(listed, files) << sums;
    // sha256sum -c exits 0 only if every listed file exists in the folder and its hash matches;
    // --quiet prints only mismatches.
    EXPECT_EQ(std::system(("cd '" + folder + "' && sha256sum --quiet -c SHA256SUMS").c_str()), 0) << sums;
    EXPECT_EQ(m_logger.Terminate(), std::optional<int>(0));
}

}  // namespace
