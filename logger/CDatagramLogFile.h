#pragma once
// The logger's datagram log file: forms the name of each new ".thb" file from
// the log directory and the name template, makes the directory, moves an
// existing file of that name aside, writes datagrams and closes the file.
// Paths stay in the system's Windows form; they are translated only where a
// file-system call is made. Every message goes out as a Data trace line of
// the owning state machine.
// Every sync of a file or its folder is handed to the file's own sync thread
// (CSyncThread), so no write waits for the disk's writeback.
// Thread affinity: the dispatch thread only (the main thread may use it before
// the dispatch thread starts and after it has stopped); the figures
// (LoggedCount to OpenFile) and the sync side's getters from any thread.

#include "CSyncSettings.h"
#include "CSyncThread.h"
#include "DatagramView.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/types.h>

class CFsmBase;
class CVSXSignal;

class CDatagramLogFile {
public:
    /// Directory parts this long or longer are refused by OpenLogFile.
    static constexpr std::size_t kMaxDirectoryPart = 499;
    /// Mode of every log file, whatever the umask.
    static constexpr mode_t kFileMode = 0644;

    explicit CDatagramLogFile(CFsmBase& tracer, const CSyncSettings& settings = CSyncSettings());
    /// Closes an open file without a trace line; its last sync is done
    /// before the sync thread ends.
    ~CDatagramLogFile();

    CDatagramLogFile(const CDatagramLogFile&) = delete;
    CDatagramLogFile& operator=(const CDatagramLogFile&) = delete;

    /// CurrentPath() := directory + "\" + template, time tokens expanded (UTC
    /// now), with the name's extension replaced by ".thb". A directory or
    /// template that CLogPathCheck refuses makes the next OpenLogFile fail;
    /// "." and ".." in an accepted directory are applied.
    void BuildLogFilePath(const std::string& logDirectory, const std::string& fileTemplate);
    /// The same at a given time.
    void BuildLogFilePath(const std::string& logDirectory, const std::string& fileTemplate,
                          std::time_t now);

    /// Replaces every "_TOKY_", "_TOKM_", "_TOKD_", "_TOKH_", "_TOKN_" and
    /// "_TOKS_" by the UTC year, month, day, hour, minute and second of now.
    /// When the clock cannot be read every digit is 0.
    static std::string ExpandTimeTokens(const std::string& text);
    static std::string ExpandTimeTokens(const std::string& text, std::time_t now);

    /// Makes the directory, moves an existing file aside and opens a new empty
    /// file at CurrentPath(). True exactly when that file is now open; false
    /// when any step failed, and then no file is open (an existing file that
    /// could not be moved aside is left untouched).
    bool OpenLogFile();
    /// Moves the file at CurrentPath() to the same name with "_yymmddHHMMSS"
    /// (local time) before ".thb"; true on success.
    bool RenameExistingLogFile();
    /// Closes the open file and hands its last sync to the sync thread;
    /// false only when closing an open file failed.
    bool CloseLogFile();
    /// The logging jobs' close step: CloseLogFile with its lines, result ignored.
    void CloseStep();
    /// Appends the signal's datagram to the open file and hands it to the
    /// system; for a batch (CDatagramBatch) every datagram of it, in order.
    void WriteDatagram(const CVSXSignal& signal);
    /// Writes the datagrams in order with vectored writes of at most IOV_MAX
    /// pieces. A short or failed write is cut back to the end of the last
    /// whole datagram, and the rest go one at a time, so each refused
    /// datagram gets its line and the file keeps only whole datagrams.
    void WriteDatagrams(const SDatagramView* views, std::size_t count);

    /// Of `count` datagrams written from the start of the first, how many
    /// lie whole within the first `written` bytes; `wholeBytes` is their size.
    static std::size_t WholeDatagrams(const SDatagramView* views, std::size_t count, std::size_t written,
                                      std::size_t& wholeBytes);

    /// Datagrams written whole since the object was made (a reader that
    /// then reads the backlog's received count sees them counted there).
    uint64_t LoggedCount() const { return m_logged.load(std::memory_order_acquire); }
    /// Datagrams the file refused (write failures) since the object was made.
    uint64_t RefusedCount() const { return m_refused.load(std::memory_order_relaxed); }
    /// Bytes of the datagrams written whole since the object was made.
    uint64_t LoggedBytes() const { return m_loggedBytes.load(std::memory_order_relaxed); }
    /// Bytes of whole datagrams in the open file; 0 when none is open.
    uint64_t OpenFileSize() const { return static_cast<uint64_t>(m_written.load(std::memory_order_relaxed)); }
    /// The open file as the system names it and where it is on this host;
    /// both empty when none is open.
    void OpenFile(std::string& path, std::string& native) const;

    /// Every run of '/' becomes one '/', every run of '\' one '\'.
    static std::string CollapseRepeatedSeparators(const std::string& path);

    bool IsOpen() const;
    const std::string& CurrentPath() const;

    /// The sync side: low-space reports, figures, and its end at shutdown.
    CSyncThread& Sync() { return m_sync; }

private:
    /// Checks the folder and template (sets m_pathRefused) and joins them;
    /// a refused folder stays as written, for the failure line.
    std::string CheckedPath(const std::string& logDirectory, const std::string& fileTemplate);
    /// The directory chain of `directoryPart`, level by level; failures ignored.
    static void MakeDirectoryChain(const std::string& directoryPart);
    /// True when a file (not a directory) exists at CurrentPath(). The probe
    /// never becomes the log file: it leaves m_fd alone.
    bool ProbeExistingFile() const;
    /// Closes m_fd, the open log file, and hands its last sync over; false
    /// when the system reported a failure of the close.
    bool CloseDescriptor();
    /// One datagram through the single-write road, with its lines.
    void WriteOne(const char* data, std::size_t count);
    /// Drops whatever lies past the whole datagrams written so far.
    void CutBack();
    /// Whole datagrams now in the file. One writer: relaxed stores that
    /// other threads may read.
    void CountWritten(std::size_t bytes, std::size_t datagrams);
    /// The open file's names for OpenFile (empty: none open).
    void SetOpenFile(const std::string& path, const std::string& native);

    CFsmBase& m_tracer;
    int m_fd;
    /// Bytes of whole datagrams in the open file (it is created empty).
    std::atomic<off_t> m_written{0};
    std::string m_currentPath;
    std::atomic<uint64_t> m_logged{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_loggedBytes{0};
    /// Guards the copies of the open file's names, for readers elsewhere.
    mutable std::mutex m_openFileMutex;
    std::string m_openPath;
    std::string m_openNative;
    /// The directory or template of m_currentPath was refused.
    bool m_pathRefused = false;
    /// The sync thread holds a duplicate of m_fd.
    bool m_tracked = false;
    /// Last: it ends first, after the last file's sync.
    CSyncThread m_sync;
};
