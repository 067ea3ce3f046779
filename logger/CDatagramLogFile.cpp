#include "CDatagramLogFile.h"

#include "CDatagramBatch.h"
#include "CDurableFile.h"
#include "CFileSystem.h"
#include "CFsmBase.h"
#include "CLogPathCheck.h"
#include "CMoveFile.h"
#include "CPlatformPath.h"
#include "CTraceText.h"
#include "CVSXSignal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr const char* kExtension = ".thb";

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

/// Replaces every occurrence of `token` in `text` by `value`, left to right.
void ReplaceAll(std::string& text, const std::string& token, const std::string& value)
{
    std::string::size_type pos = text.find(token);
    while (pos != std::string::npos) {
        text.replace(pos, token.size(), value);
        pos = text.find(token, pos + value.size());
    }
}

/// Time tokens filled from `utc`, or with zeros when the clock gave nothing.
std::string ExpandWith(const std::string& text, const std::tm* utc)
{
    struct Token {
        const char* name;
        int width;
        int value;
    };
    const Token tokens[] = {
        {"_TOKY_", 4, utc ? utc->tm_year + 1900 : 0},
        {"_TOKM_", 2, utc ? utc->tm_mon + 1 : 0},
        {"_TOKD_", 2, utc ? utc->tm_mday : 0},
        {"_TOKH_", 2, utc ? utc->tm_hour : 0},
        {"_TOKN_", 2, utc ? utc->tm_min : 0},
        {"_TOKS_", 2, utc ? utc->tm_sec : 0},
    };
    std::string result = text;
    for (const Token& token : tokens) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%0*d", token.width, token.value);
        ReplaceAll(result, token.name, digits);
    }
    return result;
}

/// The path with its file name's extension replaced by ".thb" (appended when
/// the name has none). A dot in a directory name never cuts the path.
std::string WithLogExtension(std::string path)
{
    const std::string::size_type nameStart = path.find_last_of(":\\/");
    const std::string::size_type dot = path.rfind('.');
    if (dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart))
        path.erase(dot);
    return path + kExtension;
}

/// "_yymmddHHMMSS" in local time, or "0000000000" when the clock cannot be read.
std::string MoveAsideSuffix()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char buffer[20];
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr ||
        std::strftime(buffer, sizeof buffer, "_%y%m%d%H%M%S", &local) == 0)
        return "0000000000";
    return buffer;
}

/// Datagrams in one vectored write, and handed to one WriteDatagrams call
/// from a batch.
constexpr std::size_t kBatchViews = 64;
#ifdef IOV_MAX
static_assert(kBatchViews <= IOV_MAX, "one write's pieces fit in IOV_MAX");
#endif

/// One vectored write, retried after an interruption; bytes written or -1.
ssize_t WriteVector(int fd, const iovec* pieces, std::size_t count)
{
    for (;;) {
        const ssize_t written = ::writev(fd, pieces, static_cast<int>(count));
        if (written >= 0 || errno != EINTR)
            return written;
    }
}

}  // namespace

CDatagramLogFile::CDatagramLogFile(CFsmBase& tracer, const CSyncSettings& settings)
    : m_tracer(tracer), m_fd(-1), m_sync(tracer, settings)
{
}

CDatagramLogFile::~CDatagramLogFile()
{
    CloseDescriptor();
}

std::string CDatagramLogFile::CheckedPath(const std::string& logDirectory, const std::string& fileTemplate)
{
    const std::optional<std::string> folder = CLogPathCheck::Folder(logDirectory);
    m_pathRefused = !folder || !CLogPathCheck::Template(fileTemplate);
    return (folder ? *folder : logDirectory) + "\\" + fileTemplate;
}

void CDatagramLogFile::BuildLogFilePath(const std::string& logDirectory,
                                        const std::string& fileTemplate)
{
    m_currentPath = WithLogExtension(ExpandTimeTokens(CheckedPath(logDirectory, fileTemplate)));
}

void CDatagramLogFile::BuildLogFilePath(const std::string& logDirectory,
                                        const std::string& fileTemplate, std::time_t now)
{
    m_currentPath = WithLogExtension(ExpandTimeTokens(CheckedPath(logDirectory, fileTemplate), now));
}

std::string CDatagramLogFile::ExpandTimeTokens(const std::string& text)
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return ExpandWith(text, nullptr);
    return ExpandTimeTokens(text, now);
}

std::string CDatagramLogFile::ExpandTimeTokens(const std::string& text, std::time_t now)
{
    std::tm utc{};
    return ExpandWith(text, gmtime_r(&now, &utc) ? &utc : nullptr);
}

void CDatagramLogFile::MakeDirectoryChain(const std::string& directoryPart)
{
    if (directoryPart.empty())
        return;
    std::string chain;
    std::string::size_type pos = 0;
    // A network path ("\\server\share\...") keeps its server and share as the
    // root of the chain: only the levels below the share are created.
    int levelsNotCreated = 0;
    if (directoryPart.size() >= 2 && IsSeparator(directoryPart[0]) &&
        IsSeparator(directoryPart[1])) {
        chain = "\\\\";
        pos = 2;
        levelsNotCreated = 2;
    } else if (IsSeparator(directoryPart[0])) {
        chain = "\\";
    }
    while (pos < directoryPart.size()) {
        std::string::size_type end = pos;
        while (end < directoryPart.size() && !IsSeparator(directoryPart[end]))
            ++end;
        if (end > pos) {
            chain += directoryPart.substr(pos, end - pos);
            chain += '\\';
            if (levelsNotCreated > 0)
                --levelsNotCreated;
            else
                CFileSystem::MakeDirectory(chain);
        }
        pos = end + 1;
    }
}

bool CDatagramLogFile::ProbeExistingFile() const
{
    // A file that cannot be read is still a file that must not be overwritten,
    // so the name is looked up rather than opened.
    return CFileSystem::Exists(m_currentPath) && !CFileSystem::DirectoryExists(m_currentPath);
}

bool CDatagramLogFile::OpenLogFile()
{
    // The path may hold bytes from the network: shown escaped in the trace.
    const std::string shown = CTraceText::Escaped(m_currentPath);
    const char* path = shown.c_str();
    if (IsOpen()) {
        // Opening while a file is open fails; the open file is closed so that
        // a failed open never leaves a file behind.
        CloseLogFile();
        m_tracer.TraceData("\n\tError: Not able to open file:\n\t       '%s'", path);
        return false;
    }

    // A folder or template from outside the system's drives never reaches
    // the file system; the caller sees an ordinary failed open.
    if (m_pathRefused) {
        m_tracer.TraceData("\n\tError: Not able to open file:\n\t       '%s'", path);
        return false;
    }

    const std::string::size_type lastSeparator = m_currentPath.find_last_of(":\\/");
    const std::string directoryPart =
        lastSeparator == std::string::npos ? std::string() : m_currentPath.substr(0, lastSeparator + 1);
    if (directoryPart.size() > kMaxDirectoryPart) {
        m_tracer.TraceData("\n\tError: Not able to open file:\n\t       '%s'", path);
        return false;
    }
    if (!directoryPart.empty() && !CFileSystem::DirectoryExists(directoryPart))
        MakeDirectoryChain(directoryPart);

    if (ProbeExistingFile()) {
        m_tracer.TraceData("\n\tError: File exists:\n\t       '%s'", path);
        // The probe holds no descriptor, so this close always succeeds; it
        // keeps the trace of a move-aside as operators know it.
        CloseLogFile();
        if (!RenameExistingLogFile()) {
            // The old file is still at this path: opening it for writing
            // would truncate it.
            m_tracer.TraceData("\n\tError: Not able to open file:\n\t       '%s'", path);
            return false;
        }
    }

    // O_EXCL: whatever happens, a file that appeared at this path meanwhile is
    // never truncated.
    const std::string native = CPlatformPath::ToNative(m_currentPath);
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        m_tracer.TraceData("\n\tError: Not able to open file:\n\t       '%s'", path);
        return false;
    }
    // 0644 whatever the umask; the new entry survives a power cut, and the
    // data is synced while it is written, both on the sync thread.
    ::fchmod(fd, kFileMode);
    m_sync.SyncFolder(m_currentPath);
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    m_tracked = duplicate >= 0;
    if (m_tracked)
        m_sync.Track(duplicate, m_currentPath, m_logged);
    m_fd = fd;
    m_written.store(0, std::memory_order_relaxed);
    SetOpenFile(m_currentPath, native);
    m_tracer.TraceData("\n\tOpened datagram log file:\n\t%s", path);
    return true;
}

bool CDatagramLogFile::RenameExistingLogFile()
{
    std::string newPath = m_currentPath;
    const std::string extension = kExtension;
    // The suffix goes before the final extension, never into a directory name.
    if (newPath.size() >= extension.size() &&
        newPath.compare(newPath.size() - extension.size(), extension.size(), extension) == 0)
        newPath.erase(newPath.size() - extension.size());
    newPath += MoveAsideSuffix();
    // The suffix has one-second resolution: a file moved aside earlier in
    // the same second must not be replaced, so a counter makes the name free.
    std::string candidate = newPath + extension;
    for (int n = 1; n < 1000 && CFileSystem::Exists(candidate); ++n)
        candidate = newPath + "_" + std::to_string(n) + extension;
    newPath = candidate;

    const int error = CMoveFile::Move(m_currentPath, newPath);
    if (error == 0) {
        // Both names of the move are in this folder.
        m_sync.Renamed(m_currentPath, newPath);
        m_tracer.TraceData("\n\tRenamed existing datagram log file:\n\t       %s to\n\t       %s.",
                           CTraceText::Escaped(m_currentPath).c_str(), CTraceText::Escaped(newPath).c_str());
        return true;
    }
    m_tracer.TraceData(
        "\n\tERROR: %i. Could not rename existing datagram log file:\n\t       %s to\n\t       %s.",
        error, CTraceText::Escaped(m_currentPath).c_str(), CTraceText::Escaped(newPath).c_str());
    return false;
}

bool CDatagramLogFile::CloseDescriptor()
{
    if (m_fd < 0)
        return true;
    const int fd = m_fd;
    m_fd = -1;
    m_written.store(0, std::memory_order_relaxed);
    SetOpenFile(std::string(), std::string());
    // The end of a closed file must survive a power cut: the sync thread
    // syncs its duplicate. Without one (no descriptor was left to make it)
    // the sync is done here. A file that cannot be synced (EINVAL: not a
    // regular file) is only closed.
    bool synced = true;
    if (m_tracked)
        m_sync.Release(m_currentPath);
    else
        synced = ::fdatasync(fd) == 0 || errno == EINVAL;
    m_tracked = false;
    // The descriptor is released even when close or the sync reports an error.
    return ::close(fd) == 0 && synced;
}

bool CDatagramLogFile::CloseLogFile()
{
    if (!CloseDescriptor()) {
        m_tracer.TraceData("\n\tWARNING: Not able to close datagram log file:\n\t         %s.",
                           CTraceText::Escaped(m_currentPath).c_str());
        return false;
    }
    m_tracer.TraceData("\n\t Closed datagram log file:\n\t %s.", CTraceText::Escaped(m_currentPath).c_str());
    return true;
}

void CDatagramLogFile::CloseStep()
{
    CloseLogFile();
}

void CDatagramLogFile::WriteDatagram(const CVSXSignal& signal)
{
    const char* payload = signal.GetPayload();
    const int32_t length = signal.GetPayloadLength();
    if (payload == nullptr || length <= 0)
        return;
    if (const auto* batch = dynamic_cast<const CDatagramBatch*>(&signal)) {
        SDatagramView views[kBatchViews];
        const std::size_t count = batch->Count();
        for (std::size_t first = 0; first < count; first += kBatchViews) {
            const std::size_t n = std::min(count - first, kBatchViews);
            for (std::size_t i = 0; i < n; ++i)
                views[i] = batch->Datagram(first + i);
            WriteDatagrams(views, n);
        }
        return;
    }
    // A datagram is at most 65535 bytes; the count is a 16-bit one, which
    // never exceeds the payload.
    const SDatagramView view{payload, static_cast<uint16_t>(length)};
    WriteDatagrams(&view, 1);
}

void CDatagramLogFile::WriteDatagrams(const SDatagramView* views, std::size_t count)
{
    if (!IsOpen()) {
        for (std::size_t i = 0; i < count; ++i)
            m_tracer.TraceData("\n\tERROR: Datagram log file not open:\n\t       %s.", m_currentPath.c_str());
        return;
    }
    iovec pieces[kBatchViews];
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(count - done, kBatchViews);
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            pieces[i].iov_base = const_cast<char*>(views[done + i].data);
            pieces[i].iov_len = views[done + i].length;
            total += views[done + i].length;
        }
        const ssize_t written = WriteVector(m_fd, pieces, n);
        if (written >= 0 && static_cast<std::size_t>(written) == total) {
            CountWritten(total, n);
            done += n;
            continue;
        }
        // Keep the whole datagrams of a short write; the rest go one at a
        // time through the single-write road, each with its own lines.
        std::size_t wholeBytes = 0;
        const std::size_t whole =
            WholeDatagrams(views + done, n, written > 0 ? static_cast<std::size_t>(written) : 0, wholeBytes);
        CountWritten(wholeBytes, whole);
        done += whole;
        if (written > 0 && static_cast<std::size_t>(written) > wholeBytes)
            CutBack();
        for (; done < count; ++done)
            WriteOne(views[done].data, views[done].length);
    }
    m_sync.Written(m_logged);
}

std::size_t CDatagramLogFile::WholeDatagrams(const SDatagramView* views, std::size_t count, std::size_t written,
                                             std::size_t& wholeBytes)
{
    std::size_t whole = 0;
    wholeBytes = 0;
    while (whole < count && wholeBytes + views[whole].length <= written) {
        wholeBytes += views[whole].length;
        ++whole;
    }
    return whole;
}

void CDatagramLogFile::WriteOne(const char* data, std::size_t count)
{
    if (CDurableFile::WriteAll(m_fd, data, count)) {
        CountWritten(count, 1);
        return;
    }
    m_refused.store(m_refused.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    m_tracer.TraceData("\n\tERROR: Writing to datagram log file:\n\t       %s.", m_currentPath.c_str());
    CutBack();
}

void CDatagramLogFile::CutBack()
{
    // Drop the part that did get written, so the file stays a sequence of
    // whole datagrams and the next one is tried at the same place.
    const off_t whole = m_written.load(std::memory_order_relaxed);
    if (::ftruncate(m_fd, whole) == 0)
        ::lseek(m_fd, whole, SEEK_SET);
}

void CDatagramLogFile::CountWritten(std::size_t bytes, std::size_t datagrams)
{
    constexpr auto relaxed = std::memory_order_relaxed;
    m_written.store(m_written.load(relaxed) + static_cast<off_t>(bytes), relaxed);
    m_logged.store(m_logged.load(relaxed) + datagrams, std::memory_order_release);
    m_loggedBytes.store(m_loggedBytes.load(relaxed) + bytes, relaxed);
}

void CDatagramLogFile::SetOpenFile(const std::string& path, const std::string& native)
{
    std::lock_guard<std::mutex> lock(m_openFileMutex);
    m_openPath = path;
    m_openNative = native;
}

void CDatagramLogFile::OpenFile(std::string& path, std::string& native) const
{
    std::lock_guard<std::mutex> lock(m_openFileMutex);
    path = m_openPath;
    native = m_openNative;
}

std::string CDatagramLogFile::CollapseRepeatedSeparators(const std::string& path)
{
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (IsSeparator(c) && !result.empty() && result.back() == c)
            continue;
        result += c;
    }
    return result;
}

bool CDatagramLogFile::IsOpen() const
{
    return m_fd >= 0;
}

const std::string& CDatagramLogFile::CurrentPath() const
{
    return m_currentPath;
}
