/*
 * A table-driven state machine that logs received datagrams to files. Each state's table maps a
 * signal to the next state and a job, and the jobs run on the framework's dispatch thread. The
 * constructor takes injected collaborators or the process-wide ones, builds the datagram backlog,
 * the log file object and the figures reporter, and InitJob starts the receivers and posts THVSX_6
 * to begin. From there a parameter read leads to WAIT_LOGGING, a start command to PREP_LOGGING,
 * and the first datagram opens a file in ACTIVE_LOGGING; a timer or a new start command closes the
 * file and returns to PREP_LOGGING. Two timers (NEW_FILE_TIMEOUT, WAIT_DATA_TIMEOUT) and the
 * m_dataReceived flag are shared among the jobs, and Shutdown tears things down in a fixed order.
 */
#include "CTHBControl.h"

#include "CDBoperations.h"
#include "CDatagramBacklog.h"
#include "CDatagramBatch.h"
#include "CDatagramLogFile.h"
#include "CDatagramLogFileAccess.h"
#include "CFiguresReporter.h"
#include "CGetToken.h"
#include "CLogParameters.h"
#include "CLogPathCheck.h"
#include "CLoggerIoAccess.h"
#include "CMessageFormat.h"
#include "CMessages.h"
#include "CPlatformPath.h"
#include "CProcessPorts.h"
#include "CServiceNotifier.h"
#include "CStartSentence.h"
#include "CSyncSettings.h"
#include "CUdpReceiver.h"
#include "CommandSentence.h"
#include "CorvalenParam.h"
#include "FsmSignalNumbers.h"
#include "TerminationSemaphore.h"

#include <ace/OS_NS_unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

using Row = SFsmTransition<CTHBControl, CVSXSignal>;
using C = CTHBControl;

// Header row: { number of rows, default next state, default job }. Rows are
// searched in order; the first match wins.
constexpr Row kIdle[] = {
    {3, C::IDLE, &C::JobDisregardSig},
    {THVSX_6, C::DBINIT, &C::JobReadDB},
    {THVSX_15, C::IDLE, &C::JobDiscardSilently},
    {THVSX_24, C::IDLE, &C::JobTerminate},
};

// When the read completes, DBINIT moves to WAIT_LOGGING through JobWaitLogging. THVSX_178 and
// THVSX_179 arriving during the read go to WAIT_LOGGING through Save. A read error parks the
// machine in DBERROR, which answers only THVSX_24.
constexpr Row kDbInit[] = {
    {6, C::DBINIT, &C::JobDisregardSig},
    {DB_READ_COMPL, C::WAIT_LOGGING, &C::JobWaitLogging},
    {DB_READ_ERROR, C::DBERROR, &C::JobReadDBError},
    {THVSX_178, C::WAIT_LOGGING, &C::Save},
    {THVSX_179, C::WAIT_LOGGING, &C::Save},
    {THVSX_15, C::DBINIT, &C::JobDiscardSilently},
    {THVSX_24, C::IDLE, &C::JobTerminate},
};

// THVSX_178 starts preparation. THVSX_179 is disregarded here because no timers or file are
// running yet, and THVSX_6 reads the parameters again.
constexpr Row kWaitLogging[] = {
    {6, C::WAIT_LOGGING, &C::JobDisregardSig},
    {THVSX_178, C::PREP_LOGGING, &C::JobPrepLogging},
    {THVSX_179, C::WAIT_LOGGING, &C::JobDisregardSig},
    {THVSX_15, C::WAIT_LOGGING, &C::JobDiscardSilently},
    {THVSX_6, C::DBINIT, &C::JobReadDB},
    {INPUT_FREQ_REPORT, C::WAIT_LOGGING, &C::JobInputFreqReport},
    {THVSX_24, C::IDLE, &C::JobTerminate},
};

// The first THBINARY_TGM opens the file and moves to ACTIVE_LOGGING. A reread's completion or
// error returns to WAIT_LOGGING through JobWaitLogging, which stops the timers and re-posts
// THVSX_178 when the stored settings have logging on.
constexpr Row kPrepLogging[] = {
    {11, C::PREP_LOGGING, &C::JobDisregardSig},
    {THBINARY_TGM, C::ACTIVE_LOGGING, &C::JobStartLogging},
    {THVSX_179, C::WAIT_LOGGING, &C::JobStopPrep},
    {THVSX_178, C::PREP_LOGGING, &C::JobPrepLogging},
    {WAIT_DATA_TIMEOUT, C::PREP_LOGGING, &C::JobCheckInput},
    {NEW_FILE_TIMEOUT, C::PREP_LOGGING, &C::JobTimedPrepLogging},
    {THVSX_15, C::PREP_LOGGING, &C::JobDiscardSilently},
    {THVSX_6, C::PREP_LOGGING, &C::JobReadDB},
    {DB_READ_COMPL, C::WAIT_LOGGING, &C::JobWaitLogging},
    {DB_READ_ERROR, C::WAIT_LOGGING, &C::JobWaitLogging},
    {INPUT_FREQ_REPORT, C::PREP_LOGGING, &C::JobInputFreqReport},
    {THVSX_24, C::IDLE, &C::JobTerminate},
};

// NEW_FILE_TIMEOUT, THVSX_178 and a reread's completion or error all end the current file and
// return to PREP_LOGGING, so the next datagram opens a new file. ERROR_NO_LOGFILE is posted by
// JobStartLogging after the move to this state, so it is handled here.
constexpr Row kActiveLogging[] = {
    {12, C::ACTIVE_LOGGING, &C::JobDisregardSig},
    {THBINARY_TGM, C::ACTIVE_LOGGING, &C::JobLog},
    {THVSX_178, C::PREP_LOGGING, &C::JobNewFile},
    {WAIT_DATA_TIMEOUT, C::ACTIVE_LOGGING, &C::JobCheckInput},
    {NEW_FILE_TIMEOUT, C::PREP_LOGGING, &C::JobTimedNewFile},
    {ERROR_NO_LOGFILE, C::WAIT_LOGGING, &C::JobNoLogFile},
    {THVSX_179, C::WAIT_LOGGING, &C::JobStopLogging},
    {THVSX_15, C::ACTIVE_LOGGING, &C::JobDiscardSilently},
    {THVSX_6, C::ACTIVE_LOGGING, &C::JobReadDB},
    {DB_READ_COMPL, C::PREP_LOGGING, &C::JobRestartLog},
    {DB_READ_ERROR, C::PREP_LOGGING, &C::JobErrRestartLog},
    {INPUT_FREQ_REPORT, C::ACTIVE_LOGGING, &C::JobInputFreqReport},
    {THVSX_24, C::IDLE, &C::JobTerminate},
};

constexpr Row kDbError[] = {
    {1, C::DBERROR, &C::JobDisregardSig},
    {THVSX_24, C::IDLE, &C::JobTerminate},
};

// The header row's count must equal the rows that follow it, so adding a row without raising the
// count stops the build.
static_assert(FsmRowCountMatches(kIdle), "IDLE: the header row count differs from its rows");
static_assert(FsmRowCountMatches(kDbInit), "DBINIT: the header row count differs from its rows");
static_assert(FsmRowCountMatches(kWaitLogging), "WAIT_LOGGING: the header row count differs from its rows");
static_assert(FsmRowCountMatches(kPrepLogging), "PREP_LOGGING: the header row count differs from its rows");
static_assert(FsmRowCountMatches(kActiveLogging), "ACTIVE_LOGGING: the header row count differs from its rows");
static_assert(FsmRowCountMatches(kDbError), "DBERROR: the header row count differs from its rows");

const SFsmState<CTHBControl, CVSXSignal> kStates[] = {
    {kIdle, "IDLE"},
    {kDbInit, "DBINIT"},
    {kWaitLogging, "WAIT_LOGGING"},
    {kPrepLogging, "PREP_LOGGING"},
    {kActiveLogging, "ACTIVE_LOGGING"},
    {kDbError, "DBERROR"},
};

/// A complaint about the environment, as one stderr line; nothing when empty.
void PrintComplaint(const std::string& complaint)
{
    if (complaint.empty())
        return;
    std::fprintf(stderr, "%s\n", complaint.c_str());
    std::fflush(stderr);
}

/// minutes or seconds times a factor, bounded to what a signed 32-bit delay holds.
int32_t BoundedDelay(int64_t units, int64_t factor)
{
    // Example: a 30-minute interval times 60000 gives 1,800,000 ms. 40,000 minutes would give
    // 2,400,000,000, which is above INT32_MAX and is clamped to 2147483647. A negative product
    // becomes 0.
    const int64_t delay = units * factor;
    if (delay > INT32_MAX)
        return INT32_MAX;
    if (delay < 0)
        return 0;
    return static_cast<int32_t>(delay);
}

}  // namespace

// With no collaborators given, the process-wide token store, settings and messages are used, along
// with a CLoggerIoAccess network.
CTHBControl::CTHBControl(const char* machineName, uint32_t initialState, LogTrace* traceLog,
                         unsigned debugMask)
    : CTHBControl(machineName, initialState, traceLog, debugMask, SCollaborators())
{
}

// Each collaborator that is left null is replaced on its own, so an injected set may supply any
// subset of them.
CTHBControl::CTHBControl(const char* machineName, uint32_t initialState, LogTrace* traceLog,
                         unsigned debugMask, SCollaborators collaborators)
    : CApplFsm(machineName, initialState, traceLog, debugMask),
      m_tokens(collaborators.tokens ? *collaborators.tokens : CGetToken::Process()),
      m_settings(collaborators.settings ? *collaborators.settings : CDBoperations::Process()),
      m_messages(collaborators.messages ? *collaborators.messages : CMessages::Process()),
      m_network(collaborators.network ? std::move(collaborators.network) : std::make_unique<CLoggerIoAccess>(*this))
{
    // The tables are installed before anything can post a signal, since every dispatch looks a
    // signal up in them.
    m_stateTable = kStates;
    m_signalNames = g_fsmSignalNames;

    // One string carries each environment reader's complaint, and it is printed right after that
    // reader.
    std::string complaint;
    // The receiver pauses before one more read could take the waiting
    // batches above the mark.
    m_backlog = std::make_shared<CDatagramBacklog>(
        CDatagramBacklog::HighWaterFromEnvironment(complaint),
        CDatagramBatch::LargestCharge(CUdpReceiver::kBatchSize, CUdpReceiver::kBufferSize));
    PrintComplaint(complaint);

    const CSyncSettings syncSettings = CSyncSettings::FromEnvironment(complaint);
    PrintComplaint(complaint);
    // Only the message number is kept here; the sync settings themselves go to the log file
    // object.
    m_lowSpaceMessage = syncSettings.lowSpaceMessage;

    // The log file object holds no handle until a file is opened: only its
    // allocation can fail here.
    try {
        // An injected factory replaces the CDatagramLogFileAccess. An allocation failure is
        // caught, so the check below handles it like a null result.
        m_logFile = collaborators.makeLogFile ? collaborators.makeLogFile(*this, syncSettings)
                                              : std::make_unique<CDatagramLogFileAccess>(*this, syncSettings);
    } catch (const std::bad_alloc&) {
        m_logFile.reset();
    }
    // The constructor returns early here. The wait time, the reporter and the heartbeat are never
    // set up, so m_reporter stays empty; Shutdown and ReadFigures both check it before use.
    if (!m_logFile) {
        TraceData("\n\tERROR: Not able to open stream for output to .THB log file.");
        m_messages.reportNumber(kMessageNoLogFileStream);
        m_fatalExitStatus = kExitNoLogFile;
        return;
    }

    m_openFailures = 0;
    // WaitDelayMs multiplies this value by 1000, so a token of 30 gives a 30,000 ms input check.
    // Zero is replaced as well.
    m_maxWaitTime = m_tokens.getTokValueInt("RUNT_PARAM_THB_MAX_WAIT_TIME");
    // A negative period would run the input check on every tick.
    if (m_maxWaitTime <= 0)
        m_maxWaitTime = kDefaultMaxWait;
    m_dataReceived = false;

    // An unset variable gives the reporter an empty path.
    const char* metricsPath = std::getenv(CFiguresReporter::kFileVariable);
    const std::chrono::milliseconds interval = CFiguresReporter::IntervalFromEnvironment(complaint);
    PrintComplaint(complaint);
    m_reporter = std::make_unique<CFiguresReporter>(metricsPath ? metricsPath : "", interval,
                                                    CServiceNotifier::Enabled(), [this] { return ReadFigures(); });
    // The pings come from the dispatch thread, so a job that hangs stops
    // them. A wake-up every eighth of the interval: the longest wait a job
    // has by design (README, Monitoring) plus one period stays inside it.
    const auto watchdog = std::chrono::duration_cast<std::chrono::milliseconds>(CServiceNotifier::WatchdogInterval());
    // Example: a 20 s watchdog gives a 2.5 s heartbeat, while a 400 ms watchdog gives 50 ms, which
    // is raised to 100 ms. A zero interval sets no heartbeat.
    if (watchdog.count() > 0)
        SetHeartbeat(std::max(watchdog / 8, std::chrono::milliseconds(100)), [] { CServiceNotifier::WatchdogPing(); });
}

CTHBControl::~CTHBControl()
{
    // Without threads (never started, or stopped by Shutdown) nothing can
    // still run a job.
    if (!m_shutDown)
        static_cast<void>(Shutdown());
}

// The order matters: first the reporter and the receivers stop, so no new input arrives; then the
// threads; then the file is closed, synced and summarised; and only then does the network stop.
bool CTHBControl::Shutdown()
{
    // Repeated calls do nothing once a shutdown has completed. A shutdown that failed leaves the
    // flag false, so the destructor tries again.
    if (m_shutDown)
        return true;
    CServiceNotifier::Stopping();
    if (m_reporter)
        m_reporter->Stop();
    m_network->StopReceivers();
    // A timer is stopped by the dispatch thread, or by anyone once the
    // framework's threads have ended: so the threads go first.
    if (!StopThreads()) {
        // A job still runs and may be using the log file, the database or the
        // token store: they all stay as they are until the process ends.
        std::fprintf(stderr, "\nDADUdazav: the state machine's threads did not stop; ending at once.\n");
        std::fflush(stderr);
        return false;
    }
    // The flag is set only once no job can run, so StopLogging below may stop the timers from this
    // thread.
    m_shutDown = true;
    StopLogging();
    if (m_logFile && m_logFile->IsOpen())
        m_logFile->CloseLogFile();
    // The last file's sync is done before the process ends, within the same
    // wait the framework's threads get.
    bool synced = true;
    // FinishSync waits at most kSyncEndSeconds. On timeout the log file object is released rather
    // than destroyed further down, so its sync thread is not torn down while it still runs.
    if (m_logFile && !m_logFile->FinishSync(std::chrono::seconds(kSyncEndSeconds))) {
        synced = false;
        std::fprintf(stderr, "\nDADUdazav: the sync thread did not end; the last file's sync is left to the system.\n");
        std::fflush(stderr);
    }
    if (m_backlog)
        m_backlog->Detach();
    if (m_logFile) {
        // The summary goes to both stderr and the trace, and the metrics file gets the same final
        // figures.
        const std::string summary = DatagramSummary();
        std::fprintf(stderr, "%s\n", summary.c_str());
        std::fflush(stderr);
        TraceData("%s", summary.c_str());
        // The file's last figures are the summary's.
        if (m_reporter)
            m_reporter->WriteMetrics(ReadFigures());
    }
    // A sync thread still busy is left running until the process ends.
    if (synced)
        m_logFile.reset();
    else
        static_cast<void>(m_logFile.release());
    // The receivers' sockets were closed first, but their aborted waits
    // still complete on the I/O thread: a second lets those completions run
    // out before the I/O context stops under them.
    ACE_OS::sleep(1);
    // The network stops last, after the one-second grace period that the comment above explains.
    m_network->Stop();
    TraceData("\n\tDADUdazav terminates.\n");
    return true;
}

// Only the exit status is set. InitJob returns without starting the network thread or posting
// THVSX_6, so the machine stays IDLE.
void CTHBControl::ReceiverFailed(const char* what, int port, const std::string& error)
{
    // Without its receivers the logger would silently log nothing.
    TraceData("\n\tERROR: Not able to receive on %s port %d: %s", what, port, error.c_str());
    std::fprintf(stderr, "\nDADUdazav: not able to receive on %s port %d: %s\n", what, port, error.c_str());
    std::fflush(stderr);
    m_fatalExitStatus = kExitNoReceiver;
}

void CTHBControl::InitJob()
{
    TraceJob("InitJob");
    std::string error;
    m_dataPort = CLogParameters::InitialDataPort(m_tokens);
    // The data receiver takes the shared backlog, which pauses reading at the high-water mark set
    // in the constructor.
    if (!m_network->StartDataReceiver(m_dataPort, m_backlog, error)) {
        ReceiverFailed("data", m_dataPort, error);
        return;
    }
    // The command port is looked up under the machine's name followed by "_CMD".
    const int commandPort = CProcessPorts::LookupProcessPort(std::string(GetName()) + "_CMD");
    if (!m_network->StartCommandReceiver(commandPort, error)) {
        ReceiverFailed("command", commandPort, error);
        return;
    }
    // The I/O thread starts only after both receivers are bound, so a failed bind leaves no thread
    // running.
    m_network->StartThread();

    // In IDLE, THVSX_6 runs JobReadDB and moves the machine to DBINIT.
    PostInternal(THVSX_6);
}

void CTHBControl::StartReporting()
{
    CServiceNotifier::Ready();
    if (m_reporter)
        m_reporter->Start();
}

void CTHBControl::StateEntered(uint32_t state)
{
    // PREP_LOGGING publishes Preparing, ACTIVE_LOGGING publishes On, and every other state
    // publishes Off.
    m_figures.PublishLogging(state == PREP_LOGGING     ? CLiveFigures::Logging::Preparing
                             : state == ACTIVE_LOGGING ? CLiveFigures::Logging::On
                                                       : CLiveFigures::Logging::Off);
}

// ---------------------------------------------------------------------------
// Start-up and parameter jobs

void CTHBControl::JobReadDB(CVSXSignal*& /*signal*/)
{
    TraceJob("JobReadDB");
    // Only built-in parameters are applied here, and DB_READ_COMPL is always posted, so this job
    // never leads to DB_READ_ERROR.
    const CLogParameters builtIn = CLogParameters::BuiltIn();
    m_logDirectory = builtIn.directory;
    m_fileTemplate = builtIn.fileTemplate;
    m_newFileInterval = builtIn.interval;
    PublishLogFolder();
    PostInternal(DB_READ_COMPL);
}

void CTHBControl::JobWaitLogging(CVSXSignal*& /*signal*/)
{
    TraceJob("JobWaitLogging");
    // Timers left over from an earlier run are stopped first, so they cannot fire in WAIT_LOGGING.
    StopLogging();

    CorvalenParam settings{};
    // A failed read returns without sending any status. The directory, template and interval then
    // keep their previous values.
    if (m_settings.getCorvalenParam(kLoggingUser, settings) != 0) {
        return;
    }
    m_logDirectory = settings.dir_value;
    m_fileTemplate = kDatabaseFileTemplate;
    m_newFileInterval = CStartSentence::LeadingInteger(settings.line_interval_value);
    PublishLogFolder();

    const bool loggingOn = settings.logging_selected != 0;
    // When logging is on, a start sentence built from the stored settings is fed in as THVSX_178.
    // That drives WAIT_LOGGING to PREP_LOGGING just as a received command would. THVSX_172 carries
    // ON or OFF in either case.
    if (loggingOn) {
        const std::string sentence = BuildLoggingSentence(settings.dir_value, m_fileTemplate,
                                                          settings.line_interval_value,
                                                          std::to_string(m_dataPort));
        InternalInput(CVSXSignal::WithCopy(THVSX_178, sentence.data(), sentence.size()));
    } else {
        SendStatus("OFF", THVSX_163);
    }
    SendStatus(loggingOn ? "ON" : "OFF", THVSX_172);
}

void CTHBControl::JobReadDBError(CVSXSignal*& /*signal*/)
{
    TraceJob("JobReadDBError");
    ReportParameterError();
}

void CTHBControl::JobDisregardSig(CVSXSignal*& /*signal*/)
{
    TraceJob("JobDisregardSig");
}

void CTHBControl::JobDiscardSilently(CVSXSignal*& /*signal*/)
{
}

void CTHBControl::JobTerminate(CVSXSignal*& /*signal*/)
{
    TraceJob("JobTerminate");
    TerminationSemaphore().release();
}

// ---------------------------------------------------------------------------
// Logging jobs

void CTHBControl::TakeStartParameters(const CVSXSignal* signal, ParameterJob job)
{
    // A null signal gives a null payload of length 0. Without a port in the sentence, Prep reads
    // the port from the tokens, while NewFile keeps the current port.
    const CLogParameters parameters = CLogParameters::FromStartSentence(
        signal ? signal->GetPayload() : nullptr, signal ? signal->GetPayloadLength() : 0,
        job == ParameterJob::Prep ? CLogParameters::PortWithoutSentence::Read
                                  : CLogParameters::PortWithoutSentence::Keep,
        m_tokens);
    m_logDirectory = parameters.directory;
    m_fileTemplate = parameters.fileTemplate;
    m_newFileInterval = parameters.interval;
    PublishLogFolder();
    if (parameters.dataPort)
        ApplyPortChange(*parameters.dataPort);
}

void CTHBControl::ApplyPortChange(int32_t newPort)
{
    // An unchanged port is not rebound, so the data socket stays open.
    if (newPort == m_dataPort)
        return;
    m_dataPort = newPort;
    m_network->RebindDataPort(m_dataPort);
}

void CTHBControl::JobPrepLogging(CVSXSignal*& signal)
{
    TraceJob("JobPrepLogging");
    StopLogging();
    // The old timers are stopped before the new parameters are taken, so a timeout from the
    // previous setup cannot arrive in the new preparation.
    TakeStartParameters(signal, ParameterJob::Prep);
    StartBothTimers();
}

void CTHBControl::JobTimedPrepLogging(CVSXSignal*& /*signal*/)
{
    TraceJob("JobTimedPrepLogging");
    StartNewFileTimer();
}

void CTHBControl::JobStartLogging(CVSXSignal*& signal)
{
    TraceJob("JobStartLogging");
    // Setting the flag here makes the first input check report ON instead of a data error.
    m_dataReceived = true;
    // A datagram without a payload cannot start a file. ERROR_NO_LOGFILE arrives once the table
    // has already moved to ACTIVE_LOGGING, and it takes the machine back to WAIT_LOGGING.
    if (!signal->GetPayload()) {
        PostInternal(ERROR_NO_LOGFILE);
    } else {
        m_logFile->BuildLogFilePath(m_logDirectory, m_fileTemplate);
        if (m_logFile->OpenLogFile()) {
            // The datagram that triggered the open is written into the new file, so it is not
            // lost.
            m_logFile->WriteDatagram(*signal);
            SendStatus("ON", THVSX_162);
            // Resetting the counter makes the next failed open report again at once.
            m_openFailures = 0;
        } else {
            PostInternal(ERROR_NO_LOGFILE);
        }
    }
}

void CTHBControl::JobLog(CVSXSignal*& signal)
{
    TraceJob("JobLog");
    m_dataReceived = true;
    m_logFile->WriteDatagram(*signal);
    // The report is taken at most once per warning, so checking after every write sends one
    // message per warning.
    ReportLowSpace();
}

void CTHBControl::JobNewFile(CVSXSignal*& signal)
{
    TraceJob("JobNewFile");
    // The file step is closed. The next THBINARY_TGM, in PREP_LOGGING, opens a file built from the
    // parameters taken here.
    EndFile();
    TakeStartParameters(signal, ParameterJob::NewFile);
    StartBothTimers();
}

void CTHBControl::JobTimedNewFile(CVSXSignal*& /*signal*/)
{
    TraceJob("JobTimedNewFile");
    // Expired::NewFile skips stopping the new-file timer that just fired; StartBothTimers then
    // rearms both timers.
    EndFile(Expired::NewFile);
    StartBothTimers();
}

void CTHBControl::JobRestartLog(CVSXSignal*& /*signal*/)
{
    TraceJob("JobRestartLog");
    EndFile();
    StartBothTimers();
}

void CTHBControl::JobErrRestartLog(CVSXSignal*& /*signal*/)
{
    TraceJob("JobErrRestartLog");
    EndFile();
    ReportParameterError();
    StartBothTimers();
}

void CTHBControl::JobNoLogFile(CVSXSignal*& /*signal*/)
{
    TraceJob("JobNoLogFile");
    StopTimer(NEW_FILE_TIMEOUT);
    m_dataReceived = false;
    // Example: at counts 0 and 1000 a report is sent, and at 1 to 999 none is. The count stops at
    // INT32_MAX, and since INT32_MAX % 1000 is 647, no report follows once the cap is reached.
    if (m_openFailures % 1000 == 0) {
        const std::string path = CDatagramLogFile::CollapseRepeatedSeparators(m_logFile->CurrentPath());
        m_messages.report(kMessageLogFileNotOpened, path);
    }
    if (m_openFailures < INT32_MAX)
        ++m_openFailures;
    StartNewFileTimer();
}

void CTHBControl::JobStopLogging(CVSXSignal*& /*signal*/)
{
    TraceJob("JobStopLogging");
    StopLogging();
    // The timers are stopped before the file is closed, so no timeout can reopen a file after the
    // stop.
    m_logFile->CloseLogFile();
}

void CTHBControl::JobStopPrep(CVSXSignal*& /*signal*/)
{
    TraceJob("JobStopPrep");
    StopLogging();
}

// ---------------------------------------------------------------------------
// Input supervision

void CTHBControl::JobCheckInput(CVSXSignal*& /*signal*/)
{
    TraceJob("JobCheckInput");
    // JobStartLogging and JobLog set the flag, and the check clears it below. Each period
    // therefore needs at least one datagram of its own to report ON.
    if (m_dataReceived) {
        SendStatus("ON", THVSX_162);
    } else {
        TraceData("\n\tERROR: No THB data is received.\n\tTurn THB logging off and on.");
        m_messages.reportNumber(kMessageNoData);
    }
    ReportLowSpace();
    m_dataReceived = false;
    StartInputCheckTimer();
}

void CTHBControl::JobInputFreqReport(CVSXSignal*& signal)
{
    TraceJob("JobInputFreqReport");
    // An input-rate report is two doubles and a 32-bit threshold; a command
    // sentence numbered 10042 arrives here too and is only acknowledged.
    constexpr int32_t kReportSize = 2 * sizeof(double) + sizeof(int32_t);
    const char* payload = signal->GetPayload();
    // kReportSize is 8 + 8 + 4 = 20 bytes. The "$THVSX" test keeps a 20-byte command sentence from
    // being read as a report. memcpy avoids reading unaligned doubles from the payload.
    if (payload && signal->GetPayloadLength() == kReportSize && std::memcmp(payload, "$THVSX", 6) != 0) {
        double expected = 0;
        double received = 0;
        int32_t threshold = 0;
        std::memcpy(&expected, payload, sizeof expected);
        std::memcpy(&received, payload + sizeof expected, sizeof received);
        std::memcpy(&threshold, payload + 2 * sizeof expected, sizeof threshold);
        TraceData("\n\tWarning: Frequency of received THB datagrams is less than %d%% of expected.\n"
                  "Expected/received (Hz): %.2f/%.2f',122);",
                  threshold, expected, received);
    }
}

// ---------------------------------------------------------------------------
// Helpers

void CTHBControl::PublishLogFolder()
{
    // When the directory yields no folder, an empty folder is published.
    const std::optional<std::string> folder = CLogPathCheck::Folder(m_logDirectory);
    m_figures.PublishLogFolder(folder ? CPlatformPath::ToNative(*folder) : std::string());
}

void CTHBControl::StartBothTimers()
{
    StartNewFileTimer();
    StartInputCheckTimer();
}

void CTHBControl::StartNewFileTimer()
{
    StartTimer(NEW_FILE_TIMEOUT, NewFileDelayMs(), nullptr, 0);
}

void CTHBControl::StartInputCheckTimer()
{
    StartTimer(WAIT_DATA_TIMEOUT, WaitDelayMs(), nullptr, 0);
}

void CTHBControl::StopLogging(Expired expired)
{
    // JobTimedNewFile passes Expired::NewFile, so only the input-check timer is stopped for it.
    if (expired != Expired::NewFile)
        StopTimer(NEW_FILE_TIMEOUT);
    StopTimer(WAIT_DATA_TIMEOUT);
    m_dataReceived = false;
}

void CTHBControl::EndFile(Expired expired)
{
    StopLogging(expired);
    m_logFile->CloseStep();
}

void CTHBControl::ReportParameterError()
{
    TraceData("\n\tERROR: Not able to read DADUdazav process parameters from VSXDB.");
    m_messages.reportNumber(kMessageParametersUnread);
}

void CTHBControl::ReportLowSpace()
{
    const int64_t freeMegabytes = m_logFile->TakeLowSpaceReport();
    // The report is taken from the log file even when the message is disabled, so a warning does
    // not stay pending.
    if (freeMegabytes >= 0 && m_lowSpaceMessage != kNoLowSpaceMessage)
        m_messages.report(m_lowSpaceMessage, {CMessageFormat::Argument::Number(freeMegabytes)});
}

int32_t CTHBControl::NewFileDelayMs() const
{
    // The usable interval in minutes is converted to milliseconds and clamped by BoundedDelay.
    return BoundedDelay(CLogParameters::UsableInterval(m_newFileInterval), 60000);
}

int32_t CTHBControl::WaitDelayMs() const
{
    return BoundedDelay(m_maxWaitTime, 1000);
}

void CTHBControl::SendStatus(const char* status, int32_t carrierNumber)
{
    const std::string sentence = BuildStatusSentence(status);
    // The carrier signal is freed through DiscardSignal once the reply is sent, including when
    // SendReply throws.
    const std::unique_ptr<CVSXSignal, void (*)(CFsmSignal*)> carrier(
        CVSXSignal::WithCopy(carrierNumber, sentence.data(), sentence.size()), &CFsmBase::DiscardSignal);
    m_network->SendReply(*carrier);
}

std::string CTHBControl::DatagramSummary() const
{
    const auto figure = [](uint64_t value) { return std::to_string(value); };
    // Missing components count as 0, so Shutdown can print a summary even after a partial
    // construction.
    return "Datagrams: received " + figure(m_backlog ? m_backlog->Received() : 0) + ", logged " +
           figure(m_logFile ? m_logFile->LoggedCount() : 0) + ", refused by the file " +
           figure(m_logFile ? m_logFile->RefusedCount() : 0) + ", dropped by the kernel " +
           figure(m_network->KernelDrops());
}

CLiveFigures::SReading CTHBControl::ReadFigures() const
{
    CLiveFigures::SReading reading;
    // The file's counts first: a datagram is received before it is logged,
    // so a reading never shows more logged than received.
    if (m_logFile)
        m_logFile->AddFigures(reading);
    if (m_backlog) {
        reading.received = m_backlog->Received();
        reading.waitingDatagrams = m_backlog->WaitingDatagrams();
        reading.waitingBytes = m_backlog->Waiting();
        reading.secondsSinceLastDatagram = m_backlog->SecondsSinceLast();
    }
    reading.kernelDrops = m_network->KernelDrops();
    reading.logging = m_figures.GetLogging();
    // Example: "/data/log/a.thb" gives the folder "/data/log/". Without an open file, the
    // published log folder is used instead. With neither available, freeBytes is left unset.
    const std::string::size_type slash = reading.fileNative.find_last_of('/');
    const std::string folder = slash != std::string::npos ? reading.fileNative.substr(0, slash + 1)
                                                          : m_figures.LogFolder();
    if (!folder.empty())
        reading.freeBytes = CLiveFigures::FreeBytes(folder);
    return reading;
}

const std::string& CTHBControl::GetReplyAddress() const
{
    return m_network->ReplyAddress();
}

void CTHBControl::PostInternal(int32_t number)
{
    // The internal signal has no payload and is owned by the framework once it is posted.
    InternalInput(new CVSXSignal(number, this, nullptr, 0));
}
