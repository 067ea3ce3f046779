#pragma once
// The logger: the process's one application state machine. It receives THB
// datagrams and command sentences through its external queue, and its jobs
// keep the log files, the timers and the status replies.
// Its collaborators (token source, logging settings, message reporter, log
// file, network side) are the process's real ones unless the second
// constructor is given others.
// Thread affinity: every job runs on the dispatch thread; InitJob and the
// constructors run on the main thread before the threads start; Shutdown and
// the destructor run on the main thread after the terminate job. The
// receivers' handlers (I/O thread) reach the machine only through
// ExternalInput. StartReporting runs on the main thread after StartFsm;
// ReadFigures may be called from any thread between InitJob and Shutdown.

#include "CApplFsm.h"
#include "CLiveFigures.h"
#include "CLogParameters.h"
#include "CVSXSignal.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class CDatagramBacklog;
class CFiguresReporter;
class CLogFileAccess;
class CLoggingSettingsSource;
class CMessageReporter;
class CNetworkAccess;
class CSyncSettings;
class CTokenSource;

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

    /// System messages the logger raises.
    static constexpr int32_t kMessageLogFileNotOpened = 1450;  ///< with the file's path
    static constexpr int32_t kMessageNoLogFileStream = 1451;
    static constexpr int32_t kMessageParametersUnread = 1453;
    static constexpr int32_t kMessageNoData = 1454;
    /// The low-space message is configured (DADU_LOW_SPACE_MESSAGE); this one
    /// means none.
    static constexpr int32_t kNoLowSpaceMessage = 0;

    /// Exit statuses of a logger that cannot run.
    static constexpr int kExitNoLogFile = -1;
    static constexpr int kExitNoReceiver = 1;

    /// Whom the machine works with; every one left empty is the process's real one.
    struct SCollaborators {
        CTokenSource* tokens = nullptr;              ///< the token store
        CLoggingSettingsSource* settings = nullptr;  ///< the system database
        CMessageReporter* messages = nullptr;        ///< the message service
        /// Makes the log file, with the machine as its tracer; a null result
        /// means it cannot be made. Unset: the datagram log file.
        std::function<std::unique_ptr<CLogFileAccess>(CFsmBase& tracer, const CSyncSettings& settings)>
            makeLogFile;
        /// The network side. Unset: the UDP receivers and the reply sender.
        std::unique_ptr<CNetworkAccess> network;
    };

    CTHBControl(const char* machineName, uint32_t initialState, LogTrace* traceLog, unsigned debugMask);
    CTHBControl(const char* machineName, uint32_t initialState, LogTrace* traceLog, unsigned debugMask,
                SCollaborators collaborators);
    /// Shutdown() unless it has run.
    ~CTHBControl() override;

    /// The exit status the process must end with when the logger cannot run
    /// (the log file cannot be made, a receiver cannot bind), after the
    /// constructor and after StartFsm; nothing while it can run.
    std::optional<int> FatalExitStatus() const { return m_fatalExitStatus; }

    /// The teardown of a running logger, after the terminate job: stops the
    /// receivers and the framework's threads, then the timers, closes the log
    /// file, writes the shutdown line, stops the network side and writes the
    /// last trace line. False when the threads did not stop in time: a job may
    /// still run, nothing more was torn down, and the caller must end the
    /// process at once without static destructors (std::quick_exit).
    [[nodiscard]] bool Shutdown();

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
    CLogFileAccess& GetLogFile() { return *m_logFile; }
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
    /// Starts both receivers and the I/O thread and posts "THVSX_6 " so the
    /// parameters are read first. A receiver that cannot bind is reported and
    /// sets FatalExitStatus; nothing is started after it.
    void InitJob() override;
    /// Publishes the logging state for the figures.
    void StateEntered(uint32_t state) override;

private:
    /// The sync thread's last work gets as long as the framework's threads.
    static constexpr int kSyncEndSeconds = 10;

    /// Which job takes the start parameters: they differ without payload.
    enum class ParameterJob { Prep, NewFile };
    /// A timer that has just expired, and is therefore not stopped again.
    enum class Expired { None, NewFile };

    /// The first steps of every job that stops or restarts logging: stops the
    /// logging timers (but the expired one) and clears the data-received flag.
    void StopLogging(Expired expired = Expired::None);
    /// The first steps of the jobs that end the current file: StopLogging,
    /// then the close step.
    void EndFile(Expired expired = Expired::None);
    /// The Data line and system message of a failed parameter read.
    void ReportParameterError();
    void TakeStartParameters(const CVSXSignal* signal, ParameterJob job);
    /// Moves the data receiver to newPort, a usable port (CLogParameters
    /// gives none when the token has none); nothing when it is already there.
    void ApplyPortChange(int32_t newPort);
    /// Publishes where the next files go, for the free-space figure.
    void PublishLogFolder();
    /// NEW_FILE_TIMEOUT and then WAIT_DATA_TIMEOUT, with their delays.
    void StartBothTimers();
    void StartNewFileTimer();
    void StartInputCheckTimer();
    void SendStatus(const char* status, int32_t carrierNumber);
    void PostInternal(int32_t number);
    /// A receiver could not bind: its lines, and the exit status.
    void ReceiverFailed(const char* what, int port, const std::string& error);
    /// Raises the low-space system message when the sync thread has a
    /// warning to report (dispatch thread: the message service lives here).
    void ReportLowSpace();
    int32_t NewFileDelayMs() const;
    int32_t WaitDelayMs() const;

    std::string m_logDirectory;
    std::string m_fileTemplate;
    int32_t m_newFileInterval = 0;
    int32_t m_dataPort = 0;
    CTokenSource& m_tokens;
    CLoggingSettingsSource& m_settings;
    CMessageReporter& m_messages;
    std::unique_ptr<CLogFileAccess> m_logFile;
    int32_t m_openFailures = 0;
    int32_t m_maxWaitTime = kDefaultMaxWait;
    bool m_dataReceived = false;
    /// System message raised with the low-space warning.
    int32_t m_lowSpaceMessage = kNoLowSpaceMessage;
    /// The receivers, the I/O thread and the reply sender.
    std::unique_ptr<CNetworkAccess> m_network;
    std::optional<int> m_fatalExitStatus;
    bool m_shutDown = false;
    /// Shared with every batch in the queues, which may outlive this object's members.
    std::shared_ptr<CDatagramBacklog> m_backlog;
    CLiveFigures m_figures;
    std::unique_ptr<CFiguresReporter> m_reporter;
};
