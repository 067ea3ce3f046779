// The datagram log file on real files under a temporary system root.

#include "CDatagramLogFile.h"

#include "CCaptureTrace.h"
#include "CRecordingFsm.h"
#include "CVSXSignal.h"
#include "TestSupport.h"
#include "ThbDatagram.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <ostream>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The shared trace recorder, the recording machine as the log file's owner,
// and the shared datagram builder.
using CRecordingTrace = CCaptureTrace;
using CTracingMachine = dadutest::CRecordingFsm;
// Refers to the shared datagram builder without copying it. The tests rely on the result having
// exactly the requested length: after writing Bytes(100, 'a'), the file is 100 bytes long.
constexpr auto& Bytes = dadutest::DatagramOfSize;

// The expected trace line after a successful open. It quotes the Windows-style path the file was
// built with, never the native one below the temporary root.
std::string OpenedLine(const std::string& path)
{
    return "\n\tOpened datagram log file:\n\t" + path;
}
// Matched character for character, including the space after each tab and the closing period, so
// any change to the logged text has to be mirrored here.
std::string ClosedLine(const std::string& path)
{
    return "\n\t Closed datagram log file:\n\t " + path + ".";
}
// The path is quoted and indented by seven spaces. This line comes first when a file already
// stands at the new path.
std::string ExistsLine(const std::string& path)
{
    return "\n\tError: File exists:\n\t       '" + path + "'";
}
std::string OpenFailedLine(const std::string& path)
{
    return "\n\tError: Not able to open file:\n\t       '" + path + "'";
}

/// "_yymmddHHMMSS" for `when` in local time, as the move aside names files.
std::string LocalSuffix(std::time_t when)
{
    // Zero-initialised and filled by the reentrant localtime_r, so the test does not depend on the
    // shared buffer that localtime uses.
    std::tm local{};
    localtime_r(&when, &local);
    // "_yymmddHHMMSS" is 13 characters plus the terminator, for example "_240305140709", so 20
    // bytes leave room to spare.
    char buffer[20];
    std::strftime(buffer, sizeof buffer, "_%y%m%d%H%M%S", &local);
    return buffer;
}

// Members are built in declaration order: the temporary root first, then VSX_ROOT pointing at it,
// and only then the log file, so the file resolves its paths below that root. The trace comes
// before the machine, which keeps its address. They are destroyed in reverse order, so the file
// goes before the environment is restored.
class CDatagramLogFileTest : public ::testing::Test {
protected:
    CDatagramLogFileTest()
        : m_root("logfile"), m_rootEnv("VSX_ROOT", m_root.Path().c_str()), m_machine(&m_trace),
          m_file(m_machine)
    {
    }

    /// Where "C:\rest" lives on this machine.
    std::string Native(const std::string& rest) const
    {
        // For example, Native("log\\x.thb") gives root + "/c/log/x.thb". Every backslash becomes a
        // slash, so both separators can be used in `rest`.
        std::string native = m_root.Path() + "/c/" + rest;
        for (char& c : native)
            if (c == '\\')
                c = '/';
        return native;
    }

    // Wraps the bytes in a signal that owns a copy of them, writes it, then discards the signal
    // through the engine. The caller's string is never handed over.
    void Write(const std::string& bytes)
    {
        CVSXSignal* signal = CVSXSignal::WithCopy(52031, bytes.data(), bytes.size());
        m_file.WriteDatagram(*signal);
        CFsmBase::DiscardSignal(signal);
    }

    dadutest::CTempDir m_root;
    dadutest::CScopedEnv m_rootEnv;
    CRecordingTrace m_trace;
    CTracingMachine m_machine;
    CDatagramLogFile m_file;
};

// ---------------------------------------------------------------- file names

struct NameCase {
    // Shown by PrintTo and used as the instance name, so it must be made only of letters, digits
    // and underscores.
    const char* label;
    const char* directory;
    const char* fileTemplate;
    // The UTC moment the name is built for. `expected` keeps the Windows-style separators the file
    // reports.
    std::time_t when;
    const char* expected;
};

// gtest calls this to print a parameter. Printing only the label keeps failure messages short.
void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class CLogFileNameTest : public CDatagramLogFileTest,
                         public ::testing::WithParamInterface<NameCase> {
};

// In POSIX TZ notation, "XXX-14" is fourteen hours ahead of UTC and "YYY+11" eleven hours behind.
// At kNewYearsEve the first zone reads 2024-01-01 13:59:59, yet the name must still say
// 20231231_235959.
TEST_P(CLogFileNameTest, FormsThePathFromDirectoryTemplateAndUtcTime)
{
    // Far from UTC on both sides of the date line: the name must not move.
    for (const char* zone : {"XXX-14", "YYY+11"}) {
        // The scoped variable restores TZ at the end of each pass, and tzset makes the C library
        // read the new value.
        dadutest::CScopedEnv tz("TZ", zone);
        tzset();
        m_file.BuildLogFilePath(GetParam().directory, GetParam().fileTemplate, GetParam().when);
        EXPECT_EQ(m_file.CurrentPath(), GetParam().expected) << zone;
    }
    // Runs after the last scoped TZ has been restored, so later tests see the original zone again.
    tzset();
}

// One second before midnight, so any local offset that leaked into the name would change the date,
// the month and the year.
constexpr std::time_t kNewYearsEve = 1704067199;  // 2023-12-31 23:59:59 UTC
constexpr std::time_t kMarchFifth = 1709647629;   // 2024-03-05 14:07:09 UTC

// The cases show the rules. Each _TOKx_ token becomes its zero-padded field. The extension after
// the last dot of the name is replaced by ".thb" ("run_TOKD_.dat" gives "run05.thb"), or ".thb" is
// appended when the name has no dot. A token may repeat or stand in the directory.
INSTANTIATE_TEST_SUITE_P(
    Names, CLogFileNameTest,
    ::testing::Values(
        NameCase{"NewYearsEve", "D:\\log", "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb", kNewYearsEve,
                 "D:\\log\\THBinary20231231_235959.thb"},
        NameCase{"ExampleTime", "D:\\log", "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb", kMarchFifth,
                 "D:\\log\\THBinary20240305_140709.thb"},
        NameCase{"DefaultTemplate", "C:\\vsxdata\\common\\thbinary", "_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb",
                 kMarchFifth, "C:\\vsxdata\\common\\thbinary\\20240305_140709.thb"},
        NameCase{"TokenTwice", "D:\\log", "_TOKH_h_TOKN_m_TOKH_h.thb", kMarchFifth, "D:\\log\\14h07m14h.thb"},
        NameCase{"OtherExtension", "D:\\log", "run_TOKD_.dat", kMarchFifth, "D:\\log\\run05.thb"},
        NameCase{"TwoDots", "D:\\log", "run.2.bin", kMarchFifth, "D:\\log\\run.2.thb"},
        NameCase{"NoDot", "D:\\log", "plain", kMarchFifth, "D:\\log\\plain.thb"},
        // A dot in the directory is not the name's extension.
        NameCase{"DottedDirectory", "D:\\v1.2\\log", "plain", kMarchFifth, "D:\\v1.2\\log\\plain.thb"},
        // Tokens in the directory part are replaced as well.
        NameCase{"TokenInDirectory", "D:\\log\\_TOKY_", "day_TOKD_.thb", kNewYearsEve, "D:\\log\\2023\\day31.thb"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The largest time_t cannot be turned into a calendar date, so each token falls back to zeros of
// its own width: eight for the date and six for the time.
TEST(CDatagramLogFileTimeTokens, UnreadableTimeGivesZeros)
{
    EXPECT_EQ(CDatagramLogFile::ExpandTimeTokens("_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_",
                                                 std::numeric_limits<std::time_t>::max()),
              "00000000_000000");
}

// Without a time argument the current moment is used. Only the shape is checked, since the digits
// change from run to run.
TEST(CDatagramLogFileTimeTokens, NowFillsEveryToken)
{
    const std::string name = CDatagramLogFile::ExpandTimeTokens("_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_");
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]{8}_[0-9]{6}"))) << name;
}

// Only runs of one and the same separator shrink to a single one. A mixed pair such as "\\/" stays
// as it is, and an empty string stays empty.
TEST(CDatagramLogFileSeparators, CollapsesRunsOfEachSeparator)
{
    // In C++ source, "C:\\\\vsxdata" is two backslashes after the colon, and the result keeps one
    // of them.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\\\vsxdata\\common//thbinary/x.thb", "C:\\vsxdata\\common/thbinary/x.thb"},
        {"C:\\vsxdata\\common\\x.thb", "C:\\vsxdata\\common\\x.thb"},
        {"a///b\\\\\\c", "a/b\\c"},
        {"a\\/b/\\c", "a\\/b/\\c"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CDatagramLogFile::CollapseRepeatedSeparators(in), out) << in;
}

// ------------------------------------------------------------ open and close

TEST_F(CDatagramLogFileTest, CreatesMissingDirectoriesLevelByLevel)
{
    // Recorded to show that creating the missing directories level by level leaves the process in
    // the directory it started in.
    const std::string cwd = fs::current_path().string();
    m_file.BuildLogFilePath("C:\\vsxdata\\common\\thbinary\\a\\b", "x.thb");
    ASSERT_TRUE(m_file.OpenLogFile());
    EXPECT_TRUE(m_file.IsOpen());
    EXPECT_TRUE(fs::is_regular_file(Native("vsxdata/common/thbinary/a/b/x.thb")));
    // A new log file is empty until the first datagram is written.
    EXPECT_EQ(fs::file_size(Native("vsxdata/common/thbinary/a/b/x.thb")), 0u);
    // Creating directories traces nothing; only the open line appears.
    EXPECT_EQ(m_trace.DataLines(),
              std::vector<std::string>{OpenedLine("C:\\vsxdata\\common\\thbinary\\a\\b\\x.thb")});
    EXPECT_EQ(fs::current_path().string(), cwd) << "the directory test changed the current directory";
}

TEST_F(CDatagramLogFileTest, ExistingFileIsMovedAsideAndKept)
{
    ASSERT_TRUE(dadutest::WriteFile(Native("log/x.thb"), "#THB old bytes"));
    m_file.BuildLogFilePath("C:\\log", "x.thb");
    // Together with `after`, brackets every second in which the rename could have happened. The
    // loop below accepts a suffix from any of them.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(m_file.OpenLogFile());
    const std::time_t after = std::time(nullptr);

    EXPECT_EQ(fs::file_size(Native("log/x.thb")), 0u);
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(Native("log")))
        if (entry.path().filename() != "x.thb")
            aside.push_back(entry.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    const std::string movedName = aside[0];
    bool suffixInRange = false;
    for (std::time_t t = before; t <= after; ++t)
        suffixInRange = suffixInRange || movedName == "x" + LocalSuffix(t) + ".thb";
    EXPECT_TRUE(suffixInRange) << movedName;
    EXPECT_EQ(dadutest::ReadFile(Native("log/" + movedName)), "#THB old bytes");

    const std::string path = "C:\\log\\x.thb";
    const std::string moved = "C:\\log\\" + movedName;
    // The order is fixed: exists, closed, renamed, opened.
    EXPECT_EQ(m_trace.DataLines(),
              (std::vector<std::string>{
                  ExistsLine(path), ClosedLine(path),
                  "\n\tRenamed existing datagram log file:\n\t       " + path + " to\n\t       " +
                      moved + ".",
                  OpenedLine(path)}));
}

TEST_F(CDatagramLogFileTest, FailedMoveAsideLeavesTheOldFileAlone)
{
    // A name that fits the file system, but not with the 13-character suffix:
    // the move aside fails (name too long) whoever runs the test.
    const std::string stem(240, 'n');
    ASSERT_TRUE(dadutest::WriteFile(Native("log/" + stem + ".thb"), "#THB old bytes"));
    m_file.BuildLogFilePath("C:\\log", stem + ".thb");

    // The open fails because the old file could not be moved aside. The old bytes stay under their
    // own name.
    EXPECT_FALSE(m_file.OpenLogFile());
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(dadutest::ReadFile(Native("log/" + stem + ".thb")), "#THB old bytes");

    const std::string path = "C:\\log\\" + stem + ".thb";
    const std::vector<std::string> lines = m_trace.DataLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], ExistsLine(path));
    EXPECT_EQ(lines[1], ClosedLine(path));
    // Every backslash is doubled twice, once for C++ and once for the regex. [0-9]{12} stands for
    // the yymmddHHMMSS digits of the attempted new name.
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex("\n\tERROR: 36\\. Could not rename existing datagram log file:\n\t"
                             "       C:\\\\log\\\\n{240}\\.thb to\n\t       C:\\\\log\\\\n{240}_[0-9]{12}\\.thb\\.")))
        << lines[2];
    EXPECT_EQ(lines[3], OpenFailedLine(path));
}

/// What stands at the new file's path before it is opened.
enum class Existing { File, Folder, Pipe };

// One existing thing at the path, and how the open and its trace must turn out.
struct ProbeCase {
    const char* label;
    const char* name;      ///< file name in the log folder
    Existing existing;
    bool opens;            ///< OpenLogFile succeeds
    std::size_t exists;    ///< "File exists" lines
};

TEST_F(CDatagramLogFileTest, LookingForAnExistingFileNeverOpensIt)
{
    // Whatever stands at the path, the look for it is no log file: nothing is
    // open afterwards unless the new file opened. An existing file gets its
    // close line right after the exists line, as the move-aside trace has it.
    const std::string longName = std::string(240, 'n') + ".thb";
    // Points into longName, which outlives the array.
    const ProbeCase cases[] = {
        {"file moved aside", "moved.thb", Existing::File, true, 1},
        {"file that cannot be moved aside", longName.c_str(), Existing::File, false, 1},
        {"folder at the path", "folder.thb", Existing::Folder, false, 0},
        // Opening a named pipe for reading would wait for a writer forever.
        {"named pipe moved aside", "pipe.thb", Existing::Pipe, true, 1},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string existing = Native(std::string("log/") + c.name);
        if (c.existing == Existing::Folder) {
            fs::create_directories(existing);
        } else if (c.existing == Existing::Pipe) {
            fs::create_directories(Native("log"));
            // Creates a named pipe. If this fails, the assert ends the whole test rather than just
            // this case.
            ASSERT_EQ(::mkfifo(existing.c_str(), 0600), 0);
        } else {
            ASSERT_TRUE(dadutest::WriteFile(existing, "#THB old bytes"));
        }
        // Cleared so each case counts only its own trace lines.
        m_trace.Clear();
        m_file.BuildLogFilePath("C:\\log", c.name);

        EXPECT_EQ(m_file.OpenLogFile(), c.opens);
        EXPECT_EQ(m_file.IsOpen(), c.opens);
        std::size_t exists = 0;
        std::size_t closed = 0;
        const std::vector<std::string> lines = m_trace.DataLines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A line about closing an old file would mean the probe had been treated as an open
            // log file.
            EXPECT_EQ(lines[i].find("close old datagram log file"), std::string::npos) << lines[i];
            // Each exists line must be followed directly by the close line for the same path. The
            // assert keeps the index in range.
            if (lines[i] == ExistsLine(m_file.CurrentPath())) {
                ++exists;
                ASSERT_LT(i + 1, lines.size());
                EXPECT_EQ(lines[i + 1], ClosedLine(m_file.CurrentPath()));
            }
            // Counts every close line, so the check below also proves that the folder case traces
            // no close at all.
            closed += lines[i].find("Closed datagram log file") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(exists, c.exists);
        EXPECT_EQ(closed, c.exists);
        // Closed again so the next case starts with no open file, since opening while a file is
        // open fails (see OpeningWhileOpenFailsAndClosesTheOpenFile).
        if (c.opens) {
            EXPECT_TRUE(m_file.CloseLogFile());
        }
    }
}

TEST_F(CDatagramLogFileTest, MoveAsideNeverReplacesAFileMovedAsideInTheSameSecond)
{
    ASSERT_TRUE(dadutest::WriteFile(Native("log/x.thb"), "#THB old bytes"));
    // Earlier moved-aside files for every second the move may fall in.
    const std::time_t now = std::time(nullptr);
    // Takes the plain suffix for each second from one before `now` to 59 after it, so the move
    // cannot use a bare timestamp and must add a counter, as in "x_240305140709_1.thb".
    for (std::time_t t = now - 1; t < now + 60; ++t)
        ASSERT_TRUE(dadutest::WriteFile(Native("log/x" + LocalSuffix(t) + ".thb"), "earlier"));
    m_file.BuildLogFilePath("C:\\log", "x.thb");

    EXPECT_TRUE(m_file.OpenLogFile());
    const std::time_t after = std::time(nullptr);
    bool kept = false;
    // No earlier file may be overwritten, and for some second in the window the old bytes must sit
    // under the "_1" name.
    for (std::time_t t = now; t <= after; ++t) {
        EXPECT_EQ(dadutest::ReadFile(Native("log/x" + LocalSuffix(t) + ".thb")), "earlier");
        kept = kept || dadutest::ReadFile(Native("log/x" + LocalSuffix(t) + "_1.thb")) == "#THB old bytes";
    }
    EXPECT_TRUE(kept) << "the old file was not moved to the next free name";
}

TEST_F(CDatagramLogFileTest, OpenFailureLeavesNoFileOpen)
{
    // The directory part names a file, so nothing can be created under it.
    ASSERT_TRUE(dadutest::WriteFile(Native("blocker"), "not a directory"));
    m_file.BuildLogFilePath("C:\\blocker", "x.thb");
    EXPECT_FALSE(m_file.OpenLogFile());
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(m_trace.DataLines(), std::vector<std::string>{OpenFailedLine("C:\\blocker\\x.thb")});
}

TEST_F(CDatagramLogFileTest, OpeningWhileOpenFailsAndClosesTheOpenFile)
{
    m_file.BuildLogFilePath("C:\\log", "first.thb");
    ASSERT_TRUE(m_file.OpenLogFile());
    Write(Bytes(100, 'a'));
    m_file.BuildLogFilePath("C:\\log", "second.thb");
    // The second open fails and also closes the first file. The first file keeps its 100 bytes,
    // and the second is never created.
    EXPECT_FALSE(m_file.OpenLogFile());
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(fs::file_size(Native("log/first.thb")), 100u);
    EXPECT_FALSE(fs::exists(Native("log/second.thb")));
}

TEST_F(CDatagramLogFileTest, DirectoryPartLimit)
{
    // 499 characters of directory part are made; 500 are refused untouched.
    const std::string level(100, 'd');
    // Four levels of "\\" plus 100 'd' fit: the length goes 2, 103, 204, 305, 406, and a fifth
    // level would need 508. The last part then brings the length to 498 characters, 499 with the
    // terminator.
    std::string directory = "C:";
    while (directory.size() + 1 + level.size() + 1 <= 499)
        directory += "\\" + level;
    const std::string fitting = directory + "\\" + std::string(499 - directory.size() - 2, 'e');
    ASSERT_EQ(fitting.size() + 1, 499u);
    m_file.BuildLogFilePath(fitting, "x.thb");
    EXPECT_TRUE(m_file.OpenLogFile());
    EXPECT_TRUE(m_file.CloseLogFile());

    // One character longer: 499 characters, 500 with the terminator, which is refused.
    const std::string tooLong = directory + "\\" + std::string(499 - directory.size() - 1, 'f');
    ASSERT_EQ(tooLong.size() + 1, 500u);
    m_trace.Clear();
    m_file.BuildLogFilePath(tooLong, "x.thb");
    EXPECT_FALSE(m_file.OpenLogFile());
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_EQ(m_trace.DataLines(), std::vector<std::string>{OpenFailedLine(m_file.CurrentPath())});
    // substr(3) drops "C:\\" to get the native path. Nothing of the refused directory may have
    // been made.
    EXPECT_FALSE(fs::exists(Native(tooLong.substr(3))));
}

// "\\\\server\\share\\new\\deeper" maps to root/unc/server/share/new/deeper. Only the levels below
// the share are created.
TEST_F(CDatagramLogFileTest, NetworkPathCreatesOnlyBelowTheShare)
{
    // "\\server\share\..." lives below the root's network folder, where an
    // administrator has made the share available.
    fs::create_directories(m_root.Join("unc/server/share"));
    m_file.BuildLogFilePath("\\\\server\\share\\new\\deeper", "x.thb");
    ASSERT_TRUE(m_file.OpenLogFile()) << ::testing::PrintToString(m_trace.DataLines());
    EXPECT_TRUE(fs::is_regular_file(m_root.Join("unc/server/share/new/deeper/x.thb")));
    EXPECT_TRUE(m_file.CloseLogFile());

    // A server and share that do not exist are not made up as directories,
    // neither below the root nor at the root of the file system.
    m_file.BuildLogFilePath("\\\\no-such-server-dadu\\share\\dir", "x.thb");
    EXPECT_FALSE(m_file.OpenLogFile());
    EXPECT_FALSE(fs::exists(m_root.Join("unc/no-such-server-dadu")));
    EXPECT_FALSE(fs::exists("/no-such-server-dadu"));
}

TEST_F(CDatagramLogFileTest, FilesAndFoldersGetTheirModesWhateverTheUmask)
{
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        const std::string level = "mask" + std::to_string(mask);
        // umask returns the old mask. It is restored before the assertion, so a failed open cannot
        // leave the mask changed for later tests.
        const mode_t previous = ::umask(mask);
        m_file.BuildLogFilePath("C:\\modes\\" + level + "\\deeper", "x.thb");
        const bool opened = m_file.OpenLogFile();
        ::umask(previous);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(m_file.CloseLogFile());
        for (const std::string& folder : {"modes/" + level, "modes/" + level + "/deeper"})
            EXPECT_EQ(fs::status(Native(folder)).permissions(), fs::perms(0755)) << folder;
        EXPECT_EQ(fs::status(Native("modes/" + level + "/deeper/x.thb")).permissions(), fs::perms(0644));
    }
}

TEST_F(CDatagramLogFileTest, CloseWithoutOpenFileReportsClosed)
{
    m_file.BuildLogFilePath("C:\\log", "x.thb");
    // Closing with nothing open still reports success and traces the close line. CloseStep adds a
    // second identical line.
    EXPECT_TRUE(m_file.CloseLogFile());
    m_file.CloseStep();
    EXPECT_EQ(m_trace.DataLines(),
              std::vector<std::string>(2, ClosedLine("C:\\log\\x.thb")));
}

// -------------------------------------------------------------------- writes

TEST_F(CDatagramLogFileTest, DatagramsAreAppendedWholeAndInOrder)
{
    m_file.BuildLogFilePath("C:\\log", "x.thb");
    ASSERT_TRUE(m_file.OpenLogFile());
    const std::string first = Bytes(100, 'a');
    const std::string second = Bytes(2000, 'b');
    const std::string largest = Bytes(65535, 'c');
    Write(first);
    // Each datagram is on disk right after its write, before any close.
    EXPECT_EQ(fs::file_size(Native("log/x.thb")), 100u);
    Write(second);
    EXPECT_EQ(dadutest::ReadFile(Native("log/x.thb")), first + second);
    Write(largest);
    EXPECT_TRUE(m_file.CloseLogFile());
    EXPECT_EQ(dadutest::ReadFile(Native("log/x.thb")), first + second + largest);
    EXPECT_EQ(m_trace.DataLines(),
              (std::vector<std::string>{OpenedLine("C:\\log\\x.thb"), ClosedLine("C:\\log\\x.thb")}));
}

TEST_F(CDatagramLogFileTest, WriteWithoutOpenFileDropsTheDatagram)
{
    m_file.BuildLogFilePath("C:\\log", "x.thb");
    Write(Bytes(100, 'a'));
    // A signal with no payload adds no trace line: the expected trace holds only the error from
    // the 100-byte write.
    CVSXSignal empty(52031, nullptr, 0);
    m_file.WriteDatagram(empty);
    EXPECT_EQ(m_trace.DataLines(),
              std::vector<std::string>{"\n\tERROR: Datagram log file not open:\n\t       C:\\log\\x.thb."});
    EXPECT_FALSE(fs::exists(Native("log/x.thb")));
}

/// Caps the size of files this process writes; restores the limit and the
/// SIGXFSZ disposition when it goes away.
class CFileSizeCap {
public:
    // Lowers only the soft limit; setrlimit may refuse, which Ok reports. With SIGXFSZ ignored, a
    // write past the limit fails with an error instead of ending the process.
    explicit CFileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = m_old;
        capped.rlim_cur = bytes;
        m_ok = setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    // Restores the limit first and the signal disposition second, so the process never runs with
    // the cap but without its handler.
    ~CFileSizeCap()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_ok = false;
};

TEST_F(CDatagramLogFileTest, FailedWriteIsReportedAndTheNextDatagramIsTried)
{
    m_file.BuildLogFilePath("C:\\log", "x.thb");
    ASSERT_TRUE(m_file.OpenLogFile());
    const std::string first = Bytes(100, 'a');
    const std::string lost = Bytes(100, 'b');
    const std::string third = Bytes(100, 'c');
    Write(first);
    {
        // 100 bytes are already in the file, so only 50 bytes of the second datagram fit under the
        // 150-byte cap.
        CFileSizeCap cap(150);  // half of the second datagram fits
        ASSERT_TRUE(cap.Ok());
        m_trace.Clear();
        Write(lost);
    }
    EXPECT_EQ(m_trace.DataLines(),
              std::vector<std::string>{"\n\tERROR: Writing to datagram log file:\n\t       C:\\log\\x.thb."});
    EXPECT_TRUE(m_file.IsOpen());
    // After a failed write the file stays open, and the next datagram is written normally.
    Write(third);
    EXPECT_TRUE(m_file.CloseLogFile());
    // No piece of the failed datagram stays in the file.
    EXPECT_EQ(dadutest::ReadFile(Native("log/x.thb")), first + third);
}

// ------------------------------------------------------------ batch writes

struct SCutBackCase {
    const char* label;
    // Datagram lengths in batch order. `written` is what the short write reported, and `whole` and
    // `wholeBytes` are the expected count and total of the datagrams fully written.
    std::vector<std::size_t> lengths;
    std::size_t written;
    std::size_t whole;
    std::size_t wholeBytes;
};

// For example, with {100, 200} and 101 bytes written, only the first is whole: 1 and 100. Anything
// past the total is capped, so 301 gives 2 and 300. For the largest case, 65507 + 65507 = 131014,
// one more than was written.
TEST(CDatagramLogFileCutBack, ShortWriteKeepsTheWholeDatagramsBeforeIt)
{
    const SCutBackCase cases[] = {
        {"nothing written", {100, 200}, 0, 0, 0},
        {"inside the first", {100, 200}, 99, 0, 0},
        {"end of the first", {100, 200}, 100, 1, 100},
        {"one byte into the second", {100, 200}, 101, 1, 100},
        {"all written", {100, 200}, 300, 2, 300},
        {"more than asked", {100, 200}, 301, 2, 300},
        {"largest, one short", {65507, 65507, 4}, 131013, 1, 65507},
        {"ends on the third", {10, 20, 30, 40}, 60, 3, 60},
        {"no datagrams", {}, 50, 0, 0},
    };
    for (const SCutBackCase& c : cases) {
        std::vector<std::string> bytes;
        std::vector<SDatagramView> views;
        for (std::size_t length : c.lengths)
            bytes.emplace_back(length, 'x');
        for (const std::string& b : bytes)
            views.push_back(SDatagramView{b.data(), b.size()});
        // Starts from a nonzero sentinel to show the function sets the total even when it is zero.
        std::size_t wholeBytes = 99999;
        EXPECT_EQ(CDatagramLogFile::WholeDatagrams(views.data(), views.size(), c.written, wholeBytes), c.whole)
            << c.label;
        EXPECT_EQ(wholeBytes, c.wholeBytes) << c.label;
    }
}

TEST_F(CDatagramLogFileTest, FailureInsideABatchKeepsWholeDatagramsAndReportsEachRefusedOne)
{
    m_file.BuildLogFilePath("C:\\log", "x.thb");
    ASSERT_TRUE(m_file.OpenLogFile());
    const std::string a = Bytes(100, 'a');
    const std::string b = Bytes(100, 'b');
    const std::string c = Bytes(100, 'c');
    const std::string d = Bytes(100, 'd');
    const SDatagramView batch[] = {{a.data(), a.size()}, {b.data(), b.size()}, {c.data(), c.size()},
                                   {d.data(), d.size()}};
    {
        // a and b make 200 bytes, so 50 bytes of c fit. Both c and d are refused, each with its
        // own trace line, and the cut piece of c is dropped from the file.
        CFileSizeCap cap(250);  // a and b fit, c is cut in half
        ASSERT_TRUE(cap.Ok());
        m_trace.Clear();
        m_file.WriteDatagrams(batch, 4);
    }
    const std::string refused = "\n\tERROR: Writing to datagram log file:\n\t       C:\\log\\x.thb.";
    EXPECT_EQ(m_trace.DataLines(), std::vector<std::string>(2, refused));
    EXPECT_EQ(dadutest::ReadFile(Native("log/x.thb")), a + b);
    EXPECT_EQ(m_file.LoggedCount(), 2u);
    EXPECT_EQ(m_file.RefusedCount(), 2u);

    // Writing resumes right after the last whole datagram.
    m_file.WriteDatagrams(batch + 2, 2);
    EXPECT_TRUE(m_file.CloseLogFile());
    EXPECT_EQ(dadutest::ReadFile(Native("log/x.thb")), a + b + c + d);
    EXPECT_EQ(m_file.LoggedCount(), 4u);
    EXPECT_EQ(m_file.RefusedCount(), 2u);
}

}  // namespace

