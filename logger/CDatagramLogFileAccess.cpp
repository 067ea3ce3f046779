/*
 * Forwards each call of the jobs' view to one owned CDatagramLogFile. The sync-side calls
 * (low-space report, finish, time since the last sync) go to that file's sync thread. AddFigures
 * fills a reading with the file's counters and open file names.
 */
#include "CDatagramLogFileAccess.h"

CDatagramLogFileAccess::CDatagramLogFileAccess(CFsmBase& tracer, const CSyncSettings& settings)
    : m_file(tracer, settings)
{
}

void CDatagramLogFileAccess::BuildLogFilePath(const std::string& logDirectory, const std::string& fileTemplate)
{
    m_file.BuildLogFilePath(logDirectory, fileTemplate);
}

bool CDatagramLogFileAccess::OpenLogFile()
{
    return m_file.OpenLogFile();
}

void CDatagramLogFileAccess::WriteDatagram(const CVSXSignal& signal)
{
    m_file.WriteDatagram(signal);
}

void CDatagramLogFileAccess::CloseStep()
{
    m_file.CloseStep();
}

bool CDatagramLogFileAccess::CloseLogFile()
{
    return m_file.CloseLogFile();
}

bool CDatagramLogFileAccess::IsOpen() const
{
    return m_file.IsOpen();
}

const std::string& CDatagramLogFileAccess::CurrentPath() const
{
    return m_file.CurrentPath();
}

// Passes the sync thread's result straight through; this class keeps no state of its own.
int64_t CDatagramLogFileAccess::TakeLowSpaceReport()
{
    return m_file.Sync().TakeLowSpaceReport();
}

bool CDatagramLogFileAccess::FinishSync(std::chrono::milliseconds limit)
{
    return m_file.Sync().Finish(limit);
}

uint64_t CDatagramLogFileAccess::LoggedCount() const
{
    return m_file.LoggedCount();
}

uint64_t CDatagramLogFileAccess::RefusedCount() const
{
    return m_file.RefusedCount();
}

// Copies each figure separately, so the values need not come from one instant while the dispatch
// thread is writing.
void CDatagramLogFileAccess::AddFigures(CLiveFigures::SReading& reading)
{
    reading.logged = m_file.LoggedCount();
    reading.refused = m_file.RefusedCount();
    reading.loggedBytes = m_file.LoggedBytes();
    reading.fileBytes = m_file.OpenFileSize();
    m_file.OpenFile(reading.filePath, reading.fileNative);
    const double sinceSync = m_file.Sync().SecondsSinceLastSync();
    // A negative value leaves the reading's secondsSinceLastSync as the caller set it.
    if (sinceSync >= 0)
        reading.secondsSinceLastSync = sinceSync;
}
