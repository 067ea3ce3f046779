#pragma once
// The logger: the process's one application state machine. It receives THB
// datagrams and command sentences through its external queue, and its jobs
// keep the log files, the timers and the status replies.
// Thread affinity: every job runs on the dispatch thread; InitJob and the
// constructor run on the main thread before the threads start; the
// destructor runs on the main thread after the terminate job. The receivers'
// handlers (I/O thread) reach the machine only through ExternalInput.
// StartReporting runs on the main thread after StartFsm; ReadFigures may be
// called from any thread between InitJob and the destructor.

#include "CApplFsm.h"
#include "CLiveFigures.h"
#include "CLogParameters.h"
#include "CVSXSignal.h"

#include <functional>
#include <memory>
#include <string>

class CDatagramBacklog;
class CDatagramLogFile;
class CFiguresReporter;
class CLoggerIo;
class CUdpReceiver;

class CTHBControl : public CApplFsm<CTHBControl, CVSXSignal> {
public:
    /// States, numbered in the order of the state table.
    enum State : uint32_t {
        IDLE = 1,
        DBINIT = 2,
        WAIT_LOGGING = 3,
        PREP_LOGGING = 4,
        ACTIVE_LOGGING = 5,
        DBERROR = 6,
    };

    /// Built-in parameter values.
    static constexpr const char* kDefaultLogDirectory = CLogParameters::kDefaultLogDirectory;
    static constexpr const char* kDefaultFileTemplate = CLogParameters::kDefaultFileTemplate;
    static constexpr const char* kDatabaseFileTemplate = "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb";
    static constexpr int32_t kDefaultInterval = CLogParameters::kDefaultInterval;
    static constexpr int32_t kDefaultDataPort = CLogParameters::kDefaultDataPort;
    static constexpr int32_t kDefaultMaxWait = 20;
    static constexpr const char* kLoggingUser = "TH user";

    CTHBControl(const char* machineName, uint32_t initialState, LogTrace* traceLog, unsigned debugMask);
    /// Stops the receivers, timers and threads, closes the log file and ends
    /// the process with exit status 0.
    ~CTHBControl() override;

    /// How the destructor and a failed construction end the process; tests
    /// replace it so the object can be destroyed in-process.
    static void (*s_endProcess)(int status);
    /// How the destructor ends the process when the framework's threads did
    /// not stop in time: no static destructor may run under a job that still
    /// uses the process-wide objects (std::quick_exit).
    static void (*s_quickEndProcess)(int status);

    // Jobs of the start-up and parameter handling.
    void JobReadDB(CVSXSignal*& signal);
    void JobWaitLogging(CVSXSignal*& signal);
    void JobReadDBError(CVSXSignal*& signal);
    void JobDisregardSig(CVSXSignal*& signal);
    void JobDiscardSilently(CVSXSignal*& signal);
    void JobTerminate(CVSXSignal*& signal);
    // Logging jobs.
    void JobPrepLogging(CVSXSignal*& signal);
    void JobTimedPrepLogging(CVSXSignal*& signal);
    void JobStartLogging(CVSXSignal*& signal);
    void JobLog(CVSXSignal*& signal);
    void JobNewFile(CVSXSignal*& signal);
    void JobTimedNewFile(CVSXSignal*& signal);
    void JobRestartLog(CVSXSignal*& signal);
    void JobErrRestartLog(CVSXSignal*& signal);
    void JobNoLogFile(CVSXSignal*& signal);
    void JobStopLogging(CVSXSignal*& signal);
    void JobStopPrep(CVSXSignal*& signal);
    // Input supervision.
    void JobCheckInput(CVSXSignal*& signal);
    void JobInputFreqReport(CVSXSignal*& signal);

    // Read-only views for diagnostics and tests.
    const std::string& GetLogDirectory() const { return m_logDirectory; }
    const std::string& GetFileTemplate() const { return m_fileTemplate; }
    int32_t GetNewFileInterval() const { return m_newFileInterval; }
    int32_t GetDataPort() const { return m_dataPort; }
    int32_t GetMaxWaitTime() const { return m_maxWaitTime; }
    bool GetDataReceived() const { return m_dataReceived; }
    int32_t GetOpenFailures() const { return m_openFailures; }
    /// Empty before InitJob.
    const std::string& GetReplyAddress() const;
    CDatagramLogFile& GetLogFile() { return *m_logFile; }
    /// Null before InitJob.
    CUdpReceiver* GetDataReceiver();
    CUdpReceiver* GetCommandReceiver();
    /// Bytes of datagrams waiting for the dispatch thread, and the datagrams received.
    const CDatagramBacklog& GetBacklog() const { return *m_backlog; }

    /// "Datagrams: received R, logged L, refused by the file F, dropped by
    /// the kernel K": the figures since start, written at shutdown.
    std::string DatagramSummary() const;
    /// The live figures now, from where the summary's counters are kept.
    CLiveFigures::SReading ReadFigures() const;

    /// The receivers are bound and InitJob has run: tells the service
    /// manager (READY=1) and starts the figures' reports.
    void StartReporting();

protected:
    /// Creates the I/O context and both receivers, starts the I/O thread and
    /// posts "THVSX_6 " so the parameters are read first.
    void InitJob() override;
    /// Publishes the logging state for the figures.
    void StateEntered(uint32_t state) override;

private:
    /// The sync thread's last work gets as long as the framework's threads.
    static constexpr int kSyncEndSeconds = 10;

    /// Which job takes the start parameters: they differ without payload.
    enum class ParameterJob { Prep, NewFile };

    void TakeStartParameters(const CVSXSignal* signal, ParameterJob job);
    /// Moves the data receiver to newPort, a usable port (CLogParameters
    /// gives none when the token has none); nothing when it is already there.
    void ApplyPortChange(int32_t newPort);
    /// Publishes where the next files go, for the free-space figure.
    void PublishLogFolder();
    void StartBothTimers();
    void StopBothTimers();
    void SendStatus(const char* status, int32_t carrierNumber);
    void PostInternal(int32_t number);
    /// Runs start (binding one receiver); a failure ends the process.
    void StartReceiver(const std::function<void()>& start, int port, const char* what);
    /// Raises the low-space system message when the sync thread has a
    /// warning to report (dispatch thread: the message service lives here).
    void ReportLowSpace();
    int32_t NewFileDelayMs() const;
    int32_t WaitDelayMs() const;

    std::string m_logDirectory;
    std::string m_fileTemplate;
    int32_t m_newFileInterval = 0;
    int32_t m_dataPort = 0;
    std::unique_ptr<CDatagramLogFile> m_logFile;
    int32_t m_openFailures = 0;
    int32_t m_maxWaitTime = kDefaultMaxWait;
    bool m_dataReceived = false;
    /// System message raised with the low-space warning; 0: none.
    int32_t m_lowSpaceMessage = 0;
    /// The I/O context and thread, both receivers and the reply sender.
    std::unique_ptr<CLoggerIo> m_loggerIo;
    /// Shared with every batch in the queues, which may outlive this object's members.
    std::shared_ptr<CDatagramBacklog> m_backlog;
    CLiveFigures m_figures;
    std::unique_ptr<CFiguresReporter> m_reporter;
};
