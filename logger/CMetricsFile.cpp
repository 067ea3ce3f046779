/*
 * Turns one live-figures reading into metrics text and writes it to a file that readers see change
 * in one step. Text drives the local CExposition builder, which appends each metric's HELP and
 * TYPE lines followed by its samples, so the order of calls is the order of the output. LabelValue
 * makes the file paths fit for label values, using Utf8SequenceAt to find the bytes that are not
 * valid UTF-8. Write puts the text in the temporary file, closes it, then renames it over the real
 * path, removing the temporary file when any step fails.
 */
#include "CMetricsFile.h"

#include "CDurableFile.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file stays in the target's folder, so the rename is within one file system, and
// its name does not end in ".prom". For example, "/m/dadu.prom" gives "/m/.dadu.prom.tmp", and
// "x.prom" gives ".x.prom.tmp".
std::string TemporaryPathOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".tmp";
}

/// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there
/// does not begin one (overlong forms, surrogates and values above U+10FFFF
/// are not valid).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t i)
{
    // The byte is read as unsigned so that the comparisons with 0x80 and the masks still hold
    // where char is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    uint32_t value = 0;
    uint32_t lowest = 0;
    // The lead byte's high bits give the sequence length. `lowest` is the smallest value that
    // needs that length, which is how overlong forms are rejected. Continuation bytes (0x80 to
    // 0xBF) and 0xF8 to 0xFF fall through to the final else.
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        value = lead & 0x1f;
        lowest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        value = lead & 0x0f;
        lowest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        value = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits. For "\xc3\xa9", the value is 0x03, then
        // (0x03<<6)|0x29 = 0xE9, which is at least 0x80, so the length is 2. The overlong
        // "\xc0\xaf" yields 0x2F, which is below 0x80, so it is rejected.
        value = (value << 6) | (byte(i + k) & 0x3f);
    }
    if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0;
    return length;
}

// Builds the text in call order; a Family call must come before the Sample calls of its metric.
class CExposition {
public:
    /// "# HELP" and "# TYPE" lines of one metric.
    void Family(const char* name, const char* type, const char* help)
    {
        m_text += "# HELP ";
        m_text += CMetricsFile::kPrefix;
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += CMetricsFile::kPrefix;
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }

    /// One sample; `labels` is empty or "{...}".
    void Sample(const char* name, const std::string& labels, const std::string& value)
    {
        m_text += CMetricsFile::kPrefix;
        m_text += name;
        m_text += labels;
        m_text += ' ';
        m_text += value;
        m_text += '\n';
    }

    void Counter(const char* name, const char* help, uint64_t value)
    {
        Family(name, "counter", help);
        Sample(name, std::string(), std::to_string(value));
    }

    void Gauge(const char* name, const char* help, uint64_t value)
    {
        Family(name, "gauge", help);
        Sample(name, std::string(), std::to_string(value));
    }

    // Moves the text out, so it is meant to be called once, at the end.
    std::string Take() { return std::move(m_text); }

private:
    std::string m_text;
};

// Fixed form with three decimals: 2.5 gives "2.500".
std::string Seconds(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

// The temporary path is worked out once, here, and both paths are constant from then on.
CMetricsFile::CMetricsFile(std::string path) : m_path(std::move(path)), m_temporaryPath(TemporaryPathOf(m_path)) {}

// A byte that starts no valid sequence becomes one U+FFFD, and the scan moves on by one byte only,
// so the next byte is checked afresh. For example, "a\xffb" gives "a", U+FFFD, "b". Only single
// ASCII bytes are escaped: `a"b` becomes `a\"b`. Valid multi-byte sequences are copied unchanged.
std::string CMetricsFile::LabelValue(const std::string& bytes)
{
    std::string value;
    value.reserve(bytes.size() + 2);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes, i);
        if (length == 0) {
            value += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        if (length == 1) {
            const char c = bytes[i];
            if (c == '\\')
                value += "\\\\";
            else if (c == '"')
                value += "\\\"";
            else if (c == '\n')
                value += "\\n";
            else
                value += c;
        } else {
            value.append(bytes, i, length);
        }
        i += length;
    }
    return value;
}

// Each Counter or Gauge call writes HELP, TYPE and one sample with no labels. The other metrics
// call Family and Sample directly, either to carry labels or to leave out the sample.
std::string CMetricsFile::Text(const CLiveFigures::SReading& reading)
{
    CExposition out;
    out.Counter("datagrams_received_total", "\"#THB\" datagrams taken from the data socket since start.",
                reading.received);
    out.Counter("datagrams_logged_total", "Datagrams written whole to a log file since start.", reading.logged);
    out.Counter("datagrams_refused_total", "Datagrams the log file refused (a write failed) since start.",
                reading.refused);
    out.Counter("datagrams_kernel_dropped_total",
                "Datagrams the kernel dropped since start because the data socket's receive buffer was full.",
                reading.kernelDrops);
    out.Counter("logged_bytes_total", "Bytes of the datagrams written whole to log files since start.",
                reading.loggedBytes);
    out.Gauge("waiting_datagrams", "Datagrams received and waiting for the dispatch thread.",
              reading.waitingDatagrams);
    out.Gauge("waiting_bytes", "Bytes of memory held by the datagrams waiting for the dispatch thread.",
              reading.waitingBytes);

    out.Family("log_file_info", "gauge",
               "The open log file: path as the system names it, file where it is on this host; both empty "
               "when no file is open.");
    // This metric always has one sample with the value 1; the information is in its two labels.
    out.Sample("log_file_info",
               "{path=\"" + LabelValue(reading.filePath) + "\",file=\"" + LabelValue(reading.fileNative) + "\"}",
               "1");
    out.Gauge("log_file_size_bytes", "Bytes of whole datagrams in the open log file; 0 when none is open.",
              reading.fileBytes);

    out.Family("last_datagram_age_seconds", "gauge",
               "Seconds since the last \"#THB\" datagram was received, or since start when none was.");
    out.Sample("last_datagram_age_seconds", std::string(), Seconds(reading.secondsSinceLastDatagram));

    out.Family("last_sync_age_seconds", "gauge",
               "Seconds since a log file was last synced to disk (no sample before the first sync).");
    // When the optional value is empty, the HELP and TYPE lines are still written, but with no
    // sample.
    if (reading.secondsSinceLastSync)
        out.Sample("last_sync_age_seconds", std::string(), Seconds(*reading.secondsSinceLastSync));

    out.Family("log_folder_free_bytes", "gauge",
               "Bytes free for the logger on the file system of the log folder (no sample when it cannot be "
               "asked).");
    if (reading.freeBytes)
        out.Sample("log_folder_free_bytes", std::string(), std::to_string(*reading.freeBytes));

    out.Family("logging_state", "gauge", "1 for the logging state the logger is in, 0 for the others.");
    // `states` and `names` are parallel arrays, and the loop bound of 3 must match both. Each
    // state gets a sample, and only the one equal to reading.logging gets "1".
    const CLiveFigures::Logging states[] = {CLiveFigures::Logging::Off, CLiveFigures::Logging::Preparing,
                                            CLiveFigures::Logging::On};
    const char* const names[] = {"not_logging", "preparing", "logging"};
    for (std::size_t i = 0; i < 3; ++i)
        out.Sample("logging_state", std::string("{state=\"") + names[i] + "\"}",
                   reading.logging == states[i] ? "1" : "0");
    return out.Take();
}

bool CMetricsFile::Write(const CLiveFigures::SReading& reading, std::string& error) const
{
    const std::string text = Text(reading);
    // O_TRUNC drops whatever an earlier failed run left behind, and O_NOFOLLOW refuses a symbolic
    // link at the temporary path. The mode given here is reduced by the umask, which is why fchmod
    // follows with kFileMode.
    const int fd = ::open(m_temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0) {
        error = "cannot create " + m_temporaryPath + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, kFileMode);
    const bool written = CDurableFile::WriteAll(fd, text.data(), text.size());
    // errno is saved before close, which may overwrite it. The message gives the write's errno
    // when the write failed, and close's errno otherwise.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        error = "cannot write " + m_temporaryPath + ": " + std::strerror(written ? errno : writeErrno);
        ::unlink(m_temporaryPath.c_str());
        return false;
    }
    // The rename replaces m_path in one step. On any failure the old file keeps its content and
    // the temporary file is removed.
    if (::rename(m_temporaryPath.c_str(), m_path.c_str()) != 0) {
        error = "cannot rename " + m_temporaryPath + " to " + m_path + ": " + std::strerror(errno);
        ::unlink(m_temporaryPath.c_str());
        return false;
    }
    return true;
}
