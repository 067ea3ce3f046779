#pragma once
// The datagram log file as the logger's jobs use it. The real one is
// CDatagramLogFileAccess; a test may give the machine another.
// Thread affinity: the dispatch thread (the main thread before it starts and
// after it has stopped); AddFigures and the counts from any thread.

#include "CLiveFigures.h"

#include <chrono>
#include <cstdint>
#include <string>

class CVSXSignal;

class CLogFileAccess {
public:
    virtual ~CLogFileAccess() = default;

    /// Forms the path of the next file from the folder and the name template.
    virtual void BuildLogFilePath(const std::string& logDirectory, const std::string& fileTemplate) = 0;
    /// Opens a new empty file at CurrentPath(); true exactly when it is open.
    virtual bool OpenLogFile() = 0;
    /// Appends the signal's datagrams to the open file.
    virtual void WriteDatagram(const CVSXSignal& signal) = 0;
    /// The close step of the jobs that end a file, with its lines.
    virtual void CloseStep() = 0;
    /// Closes the open file with its lines; false only when the close failed.
    virtual bool CloseLogFile() = 0;
    virtual bool IsOpen() const = 0;
    virtual const std::string& CurrentPath() const = 0;

    /// Free megabytes of a low-space warning not reported yet, else -1.
    virtual int64_t TakeLowSpaceReport() = 0;
    /// Ends the file's background work (the last sync) within `limit`; false
    /// when it did not end, and then the object must outlive the process.
    [[nodiscard]] virtual bool FinishSync(std::chrono::milliseconds limit) = 0;

    /// Datagrams written whole, and refused by the file, since the object was made.
    virtual uint64_t LoggedCount() const = 0;
    virtual uint64_t RefusedCount() const = 0;
    /// Fills the file's figures of `reading`: counts, bytes, the open file, the last sync.
    virtual void AddFigures(CLiveFigures::SReading& reading) = 0;
};
