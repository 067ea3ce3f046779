#pragma once
// The logger's live figures: one reading of the counters of the shutdown
// line and of what else tells how logging goes, for the metrics file and the
// service manager's status line. The counters stay where they are kept (the
// backlog, the log file, the data receiver); this object keeps what only the
// jobs know: the logging state and the folder new files go to.
// Thread affinity: Publish* on the dispatch thread (or the main thread while
// it does not run); Logging, LogFolder and FreeBytes from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

class CLiveFigures {
public:
    enum class Logging : uint8_t { Off = 0, Preparing = 1, On = 2 };

    /// One reading, taken at one moment (each figure read once, without a
    /// common lock: they may be a few datagrams apart under load).
    struct SReading {
        uint64_t received = 0;       ///< datagrams taken from the data socket
        uint64_t logged = 0;         ///< written whole to a file
        uint64_t refused = 0;        ///< refused by the file
        uint64_t kernelDrops = 0;    ///< dropped by the kernel
        uint64_t loggedBytes = 0;
        uint64_t waitingDatagrams = 0;  ///< waiting for the dispatch thread
        uint64_t waitingBytes = 0;      ///< memory they hold
        std::string filePath;        ///< the open file as the system names it; empty when none
        std::string fileNative;      ///< where it is on this host
        uint64_t fileBytes = 0;
        double secondsSinceLastDatagram = 0;
        /// Since the last sync of a log file to disk; nothing before the first.
        std::optional<double> secondsSinceLastSync;
        std::optional<uint64_t> freeBytes;  ///< on the log folder's file system
        Logging logging = Logging::Off;
    };

    CLiveFigures() = default;
    CLiveFigures(const CLiveFigures&) = delete;
    CLiveFigures& operator=(const CLiveFigures&) = delete;

    void PublishLogging(Logging logging) { m_logging.store(logging, std::memory_order_relaxed); }
    /// The folder on this host where the next files go (empty: unknown).
    void PublishLogFolder(const std::string& nativeFolder);

    Logging GetLogging() const { return m_logging.load(std::memory_order_relaxed); }
    std::string LogFolder() const;

    /// Bytes an unprivileged writer may still use on the file system of
    /// `nativePath`, or of its nearest existing parent folder; nothing when
    /// none can be asked.
    static std::optional<uint64_t> FreeBytes(const std::string& nativePath);
    /// "not logging", "preparing", "logging".
    static const char* LoggingText(Logging logging);

private:
    std::atomic<Logging> m_logging{Logging::Off};
    mutable std::mutex m_folderMutex;
    std::string m_logFolder;
};
