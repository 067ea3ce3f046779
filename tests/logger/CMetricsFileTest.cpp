// The metrics file: the exposition text, label values from untrusted bytes,
// and the write through a temporary file that a collector never reads.

#include "CMetricsFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Every field gets a distinct value, so each sample line can be found by its number. Free bytes
// and last sync age are optional and are reset in some tests.
CLiveFigures::SReading SampleReading()
{
    CLiveFigures::SReading reading;
    reading.received = 1200;
    reading.logged = 1150;
    reading.refused = 2;
    reading.kernelDrops = 48;
    reading.loggedBytes = 1610000;
    reading.waitingDatagrams = 30;
    reading.waitingBytes = 65536;
    // The backslashed path exercises label escaping; fileNative holds the host path.
    reading.filePath = "C:\\vsxdata\\common\\thbinary\\THBinary20260101_000000.thb";
    reading.fileNative = "/var/lib/vsx/c/vsxdata/common/thbinary/THBinary20260101_000000.thb";
    reading.fileBytes = 4096;
    reading.secondsSinceLastDatagram = 0.25;
    reading.secondsSinceLastSync = 0.75;
    reading.freeBytes = 123456789;
    reading.logging = CLiveFigures::Logging::On;
    return reading;
}

/// promtool's verdict on the text; empty when it accepts it.
std::string PromtoolComplaint(const std::string& text, const std::string& folder)
{
    // promtool reads the text on stdin and writes its verdict to a side file. On failure, the
    // verdict and the checked text are returned together for the failure message.
    const std::string file = folder + "/check.prom";
    dadutest::WriteFile(file, text);
    const std::string command = "promtool check metrics < '" + file + "' > '" + file + ".out' 2>&1";
    const int status = std::system(command.c_str());
    return status == 0 ? std::string() : dadutest::ReadFile(file + ".out") + "\n" + text;
}

bool HavePromtool()
{
    // "command -v" exits with 0 only when promtool is on the PATH.
    return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

}  // namespace

// Backslash, double quote and newline are escaped. Each malformed UTF-8 byte becomes U+FFFD (EF BF
// BD): the two-byte overlong form gives two, the three-byte surrogate gives three. Tab and valid
// multibyte characters pass unchanged.
TEST(CMetricsFile, LabelValuesAreEscapedAndValidUtf8)
{
    struct Case {
        std::string bytes;
        std::string value;
    };
    const Case cases[] = {
        {"C:\\vsxdata\\x.thb", "C:\\\\vsxdata\\\\x.thb"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                  // valid UTF-8 stays
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},               // a byte that begins nothing
        {"\xc3", "\xef\xbf\xbd"},                         // cut short at the end
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},          // four bytes
        {"tab\there", "tab\there"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMetricsFile::LabelValue(c.bytes), c.value) << c.bytes;
}

// There are thirteen families in the list: seven counters and gauges, file info, file size, two
// ages, free bytes and logging state. Ages are printed with three decimals, and logging state has
// one sample per state, with 1 only on the current one.
TEST(CMetricsFile, TextNamesEveryFigureWithHelpAndType)
{
    const std::string text = CMetricsFile::Text(SampleReading());
    const char* const samples[] = {
        "dadudazav_datagrams_received_total 1200\n",
        "dadudazav_datagrams_logged_total 1150\n",
        "dadudazav_datagrams_refused_total 2\n",
        "dadudazav_datagrams_kernel_dropped_total 48\n",
        "dadudazav_logged_bytes_total 1610000\n",
        "dadudazav_waiting_datagrams 30\n",
        "dadudazav_waiting_bytes 65536\n",
        "dadudazav_log_file_info{path=\"C:\\\\vsxdata\\\\common\\\\thbinary\\\\THBinary20260101_000000.thb\","
        "file=\"/var/lib/vsx/c/vsxdata/common/thbinary/THBinary20260101_000000.thb\"} 1\n",
        "dadudazav_log_file_size_bytes 4096\n",
        "dadudazav_last_datagram_age_seconds 0.250\n",
        "dadudazav_last_sync_age_seconds 0.750\n",
        "dadudazav_log_folder_free_bytes 123456789\n",
        "dadudazav_logging_state{state=\"not_logging\"} 0\n",
        "dadudazav_logging_state{state=\"preparing\"} 0\n",
        "dadudazav_logging_state{state=\"logging\"} 1\n",
    };
    for (const char* sample : samples)
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\nin\n" << text;
    // Every family has its HELP and TYPE line.
    std::size_t help = 0;
    std::size_t type = 0;
    // Each search resumes at at + 1, so every header is counted once.
    for (std::size_t at = text.find("# HELP dadudazav_"); at != std::string::npos; at = text.find("# HELP dadudazav_", at + 1))
        ++help;
    for (std::size_t at = text.find("# TYPE dadudazav_"); at != std::string::npos; at = text.find("# TYPE dadudazav_", at + 1))
        ++type;
    EXPECT_EQ(help, 13u);
    EXPECT_EQ(type, 13u);
}

// An unset optional keeps its HELP and TYPE lines but loses its sample. The leading "\n" in the
// search matches only a sample at the start of a line, not the TYPE line.
TEST(CMetricsFile, UnknownFreeSpaceLeavesItsSampleOut)
{
    CLiveFigures::SReading reading = SampleReading();
    reading.freeBytes.reset();
    reading.secondsSinceLastSync.reset();
    const std::string text = CMetricsFile::Text(reading);
    EXPECT_NE(text.find("# TYPE dadudazav_log_folder_free_bytes gauge"), std::string::npos);
    EXPECT_EQ(text.find("\ndadudazav_log_folder_free_bytes "), std::string::npos);
    EXPECT_NE(text.find("# TYPE dadudazav_last_sync_age_seconds gauge"), std::string::npos);
    EXPECT_EQ(text.find("\ndadudazav_last_sync_age_seconds "), std::string::npos);
}

// The paths include a plain one, one with a quote, newline, invalid bytes and the 0x7f control
// byte, and an empty one. A default reading with no free space follows.
TEST(CMetricsFile, PromtoolAcceptsTheTextWhateverThePathHolds)
{
    if (!HavePromtool())
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed; scripts/install-deps.sh installs it";
    dadutest::CTempDir folder("metrics");
    const std::string paths[] = {
        "C:\\vsxdata\\common\\thbinary\\a.thb",
        std::string("C:\\x\\\"quoted\"\n\\\\server\\\xff\xfe\x01\x7f.thb"),
        "",
    };
    for (const std::string& path : paths) {
        CLiveFigures::SReading reading = SampleReading();
        reading.filePath = path;
        reading.fileNative = path;
        EXPECT_EQ(PromtoolComplaint(CMetricsFile::Text(reading), folder.Path()), "");
    }
    CLiveFigures::SReading idle;
    idle.freeBytes.reset();
    EXPECT_EQ(PromtoolComplaint(CMetricsFile::Text(idle), folder.Path()), "");
}

// Write goes through ".<name>.tmp" in the same folder. That name does not end in ".prom", so a
// reader of *.prom files never sees a partial file.
TEST(CMetricsFile, WriteReplacesTheFileThroughATemporaryNameThatIsNotProm)
{
    dadutest::CTempDir folder("metrics");
    const CMetricsFile file(folder.Join("dadudazav.prom"));
    EXPECT_EQ(file.TemporaryPath(), folder.Join(".dadudazav.prom.tmp"));

    // Under umask 077 a plain create would give 0600, so 0644 shows that Write sets the mode
    // itself.
    const mode_t old = ::umask(077);
    std::string error;
    CLiveFigures::SReading reading = SampleReading();
    ASSERT_TRUE(file.Write(reading, error)) << error;
    ::umask(old);
    EXPECT_EQ(dadutest::ReadFile(file.Path()), CMetricsFile::Text(reading));
    struct stat info {};
    ASSERT_EQ(::stat(file.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the collector runs as another user";
    EXPECT_NE(::access(file.TemporaryPath().c_str(), F_OK), 0) << "no temporary file is left";

    // A second write replaces the existing file's content.
    reading.received = 5;
    ASSERT_TRUE(file.Write(reading, error)) << error;
    EXPECT_EQ(dadutest::ReadFile(file.Path()), CMetricsFile::Text(reading));
}

// When the folder is missing, the error names the failed create. When the temporary name is taken
// by a folder, the write fails and the earlier file is kept.
TEST(CMetricsFile, AFailedWriteSaysWhyAndKeepsTheLastFile)
{
    dadutest::CTempDir folder("metrics");
    const CMetricsFile missing(folder.Join("no/such/folder/dadudazav.prom"));
    std::string error;
    EXPECT_FALSE(missing.Write(SampleReading(), error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;

    // A folder where the temporary file would go: the rename step fails,
    // the last complete file stays.
    const CMetricsFile file(folder.Join("dadudazav.prom"));
    ASSERT_TRUE(file.Write(SampleReading(), error)) << error;
    const std::string before = dadutest::ReadFile(file.Path());
    ASSERT_EQ(::mkdir(file.TemporaryPath().c_str(), 0755), 0);
    // A default reading gives different text, so unchanged content shows nothing replaced the
    // file.
    EXPECT_FALSE(file.Write(CLiveFigures::SReading(), error));
    EXPECT_EQ(dadutest::ReadFile(file.Path()), before);
}
