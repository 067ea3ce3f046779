/*
 * Puts the logger's CDatagramLogFile behind the CLogFileAccess interface. Every override forwards
 * to the one owned file, so the jobs reach that file and its sync thread only through this class.
 */
#pragma once
// The logger's real log file (CDatagramLogFile) behind the jobs' view of it.
// Thread affinity: as CLogFileAccess.

#include "CDatagramLogFile.h"
#include "CLogFileAccess.h"

class CFsmBase;

class CDatagramLogFileAccess : public CLogFileAccess {
public:
    CDatagramLogFileAccess(CFsmBase& tracer, const CSyncSettings& settings);

    // Not copyable: the owned file holds a descriptor and a running sync thread.
    CDatagramLogFileAccess(const CDatagramLogFileAccess&) = delete;
    CDatagramLogFileAccess& operator=(const CDatagramLogFileAccess&) = delete;

    void BuildLogFilePath(const std::string& logDirectory, const std::string& fileTemplate) override;
    bool OpenLogFile() override;
    void WriteDatagram(const CVSXSignal& signal) override;
    void CloseStep() override;
    bool CloseLogFile() override;
    bool IsOpen() const override;
    const std::string& CurrentPath() const override;
    int64_t TakeLowSpaceReport() override;
    bool FinishSync(std::chrono::milliseconds limit) override;
    uint64_t LoggedCount() const override;
    uint64_t RefusedCount() const override;
    void AddFigures(CLiveFigures::SReading& reading) override;

private:
    // Held by value, so destroying this object closes any open file and ends its sync thread.
    CDatagramLogFile m_file;
};
