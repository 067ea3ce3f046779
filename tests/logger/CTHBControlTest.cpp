// The logger's transition table and jobs with the process's real token
// store, database, message service and log file in a prepared system, driven
// in-process without starting the machine: no InitJob, no threads, no
// receivers, no fixed ports. (Every row with recording collaborators instead:
// CTHBControlTransitionTest.cpp.)
// Signals are dispatched by the test on its own thread; signals that jobs
// post wait in the internal queue until the test dispatches them.

#include "CApplFsm.h"
#include "CCaptureTrace.h"
#include "CDBoperations.h"
#include "CGetToken.h"
#include "CLogFileAccess.h"
#include "CMessages.h"
#include "CTHBControl.h"
#include "CPreparedSystem.h"
#include "CSqliteFile.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"
#include "TerminationSemaphore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

/// The prepared system (database, tokens, working directory) that the
/// process-wide token store and database object use. It is made once, before
/// either of them is first touched; both live for the rest of the process.
struct SharedSystem {
    // The prepared system the shared objects live in. Its Ready and Enter must both succeed before
    // the token store or the database object is first touched, or ready stays false.
    dadutest::CPreparedSystem system{"dadu-thbcontrol"};
    // Becomes true only when the database connect below returns 0; SetUp asserts on it, so every
    // test stops at once when the preparation failed.
    bool ready = false;

    // The order matters: enter the prepared system first, then create the token store and the
    // database object inside it, hand the database to the message service, connect, and load the
    // message types. An early return leaves ready false.
    SharedSystem()
    {
        // The database object reads translate.bin from the working directory.
        if (!system.Ready() || !system.Enter())
            return;
        // Creates the process-wide token store here, after Enter, so it is made inside the
        // prepared system rather than wherever a test touches it first.
        CGetToken::Process();
        CDBoperations& database = CDBoperations::Process();
        // The message service is given the database before its message types are loaded below.
        CMessages::Process().setDatabase(&database);
        ready = database.connect("RIZIDO", "diugxdk", "kestro5", nullptr) == 0;
        CMessages::Process().loadMessageTypes();
    }

    // ReadStored opens this file directly with SQL to count the messages the jobs stored.
    std::string DatabaseFile() const { return system.DatabaseFile(); }
};

// Global rather than captured, because the atexit handler is a captureless lambda that must reach
// the object to delete it.
SharedSystem* g_sharedSystem = nullptr;

// Builds the shared system on first call through a function-local static, so it is made exactly
// once however many tests or suites call it.
SharedSystem& System()
{
    // The folder must outlive the process-wide objects, which are built
    // inside SharedSystem's constructor. exit() runs its handlers in reverse
    // order, so one registered before them removes the folder after their
    // destructors have run.
    static SharedSystem* system = [] {
        // std::atexit takes a plain function pointer, so the handler cannot capture; it deletes
        // through g_sharedSystem.
        std::atexit([] { delete g_sharedSystem; });
        g_sharedSystem = new SharedSystem;
        return g_sharedSystem;
    }();
    return *system;
}

/// Exposes the engine's dispatch and lets a test put the machine in a state.
class CTestableControl : public CTHBControl {
public:
    using CTHBControl::CTHBControl;
    using CApplFsm::Dispatch;
    // Writes the engine's current state directly, so no job runs. A test can start a row in any
    // state without first driving the signals that lead there.
    void SetState(uint32_t state) { m_currentState = state; }
};

// Job lines are the machine's name padded to a column, 22 more spaces, then "Job: "; Jobs() strips
// all of this to leave only the job name.
const std::string kJobPrefix = std::string("*F: DADUDAZAV   ") + std::string(22, ' ') + "Job: ";
const std::string kDataPrefix = std::string("*F: DADUDAZAV   ") + std::string(22, ' ') + "Data: ";
// Ends before the line kind, so appending "T+:" or "T-:" matches timer start and stop lines.
const std::string kTimerPrefix = std::string("*F: DADUDAZAV   ") + std::string(22, ' ');

class CTHBControlTest : public ::testing::Test {
protected:
    // Builds the shared system before the first test of the suite runs, so no test pays for or
    // races its creation.
    static void SetUpTestSuite()
    {
        System();
    }

    // m_trace is declared before m_machine, so it is constructed first and its address is valid
    // when the machine receives it.
    CTHBControlTest() : m_machine("DADUDAZAV", CTHBControl::IDLE, &m_trace, 31) {}

    void SetUp() override
    {
        ASSERT_TRUE(System().ready) << "the prepared system or its database is not reachable";
        // tryacquire returns 0 while a release is pending; looping until it fails drains releases
        // left by earlier tests, so the released check only sees this test's terminate job.
        while (TerminationSemaphore().tryacquire() == 0) {
        }
    }

    // Drops any signals the jobs posted but the test never dispatched, before the machine is
    // destroyed.
    ~CTHBControlTest() override { DiscardInternal(); }

    /// Dispatches a signal, with a copy of `payload` when one is given.
    void Send(int32_t number, const std::string* payload = nullptr)
    {
        // WithCopy copies the payload bytes, so the string may go out of scope once Dispatch
        // returns; without a payload it is given nullptr and length 0.
        CTHBControl::Handle signal(payload ? CVSXSignal::WithCopy(number, payload->data(), payload->size())
                                           : CVSXSignal::WithCopy(number, nullptr, 0));
        signal->SetOwner(&m_machine);
        // Dispatch runs synchronously on the test thread: the job, the trace lines and the state
        // change are all done when it returns.
        m_machine.Dispatch(std::move(signal));
    }
    // Lets a test pass a temporary string as the payload.
    void Send(int32_t number, const std::string& payload) { Send(number, &payload); }

    /// Dispatches the next signal a job posted; false when there is none.
    bool DispatchNextInternal()
    {
        CTHBControl::Handle signal;
        // TakeInternal returns false once the queue is empty. A null handle taken from the queue
        // still counts as one entry: it is skipped and the method returns true.
        if (!m_machine.GetInput().TakeInternal(signal))
            return false;
        if (signal)
            m_machine.Dispatch(std::move(signal));
        return true;
    }

    void DiscardInternal()
    {
        CTHBControl::Handle signal;
        // Empties the queue; resetting each handle releases the signal at once.
        while (m_machine.GetInput().TakeInternal(signal))
            signal.reset();
    }

    /// Job names of the Job lines written since the last Clear.
    std::vector<std::string> Jobs() const
    {
        std::vector<std::string> jobs;
        // Each matching line loses its prefix, so a line ending in "Job: JobReadDB" yields
        // "JobReadDB".
        for (const std::string& line : m_trace.LinesWith(kJobPrefix))
            jobs.push_back(line.substr(kJobPrefix.size()));
        return jobs;
    }

    // Data lines keep their prefix, because the tests compare them whole.
    std::vector<std::string> DataLines() const { return m_trace.LinesWith(kDataPrefix); }

    CCaptureTrace m_trace;
    CTestableControl m_machine;
};

using C = CTHBControl;

// ------------------------------------------------------------ transition table

struct TransitionCase {
    const char* label;
    uint32_t state;
    int32_t signal;
    // For example, each THVSX_15 row in a state that lists it expects no Job line at all.
    const char* job;  ///< Job line expected, nullptr for none
    bool listed;      ///< the state lists the signal ("St:"), else its default ("ASt:")
    // The state the machine must be in after the single dispatch.
    uint32_t next;
};

// Each row is dispatched once, from its state, with the same sentence payload, and is checked for
// its next state, its Job lines, its one dispatch line and whether the semaphore was released.
const TransitionCase kTransitions[] = {
    {"IDLE THVSX_15 silent", C::IDLE, THVSX_15, nullptr, true, C::IDLE},
    {"DBINIT THVSX_15 silent", C::DBINIT, THVSX_15, nullptr, true, C::DBINIT},
    {"WAIT_LOGGING THVSX_15 silent", C::WAIT_LOGGING, THVSX_15, nullptr, true, C::WAIT_LOGGING},
    {"PREP_LOGGING THVSX_15 silent", C::PREP_LOGGING, THVSX_15, nullptr, true, C::PREP_LOGGING},
    {"ACTIVE_LOGGING THVSX_15 silent", C::ACTIVE_LOGGING, THVSX_15, nullptr, true, C::ACTIVE_LOGGING},
    {"DBERROR THVSX_15 disregarded", C::DBERROR, THVSX_15, "JobDisregardSig", false, C::DBERROR},

    {"IDLE datagram", C::IDLE, THBINARY_TGM, "JobDisregardSig", false, C::IDLE},
    {"DBINIT datagram", C::DBINIT, THBINARY_TGM, "JobDisregardSig", false, C::DBINIT},
    {"WAIT_LOGGING datagram", C::WAIT_LOGGING, THBINARY_TGM, "JobDisregardSig", false, C::WAIT_LOGGING},
    {"DBERROR datagram", C::DBERROR, THBINARY_TGM, "JobDisregardSig", false, C::DBERROR},

    {"WAIT_LOGGING THVSX_179 by its own row", C::WAIT_LOGGING, THVSX_179, "JobDisregardSig", true,
     C::WAIT_LOGGING},
    {"WAIT_LOGGING timer expiry", C::WAIT_LOGGING, NEW_FILE_TIMEOUT, "JobDisregardSig", false, C::WAIT_LOGGING},
    {"WAIT_LOGGING input check expiry", C::WAIT_LOGGING, WAIT_DATA_TIMEOUT, "JobDisregardSig", false,
     C::WAIT_LOGGING},
    {"DBINIT DB_READ_ERROR", C::DBINIT, DB_READ_ERROR, "JobReadDBError", true, C::DBERROR},
    {"PREP_LOGGING DB_READ_ERROR", C::PREP_LOGGING, DB_READ_ERROR, "JobWaitLogging", true, C::WAIT_LOGGING},
    {"ACTIVE_LOGGING DB_READ_ERROR", C::ACTIVE_LOGGING, DB_READ_ERROR, "JobErrRestartLog", true,
     C::PREP_LOGGING},
    {"ACTIVE_LOGGING unknown sentence", C::ACTIVE_LOGGING, 50182, "JobDisregardSig", false, C::ACTIVE_LOGGING},
    {"DBERROR THVSX_6", C::DBERROR, THVSX_6, "JobDisregardSig", false, C::DBERROR},
    {"IDLE THVSX_6", C::IDLE, THVSX_6, "JobReadDB", true, C::DBINIT},
    {"PREP_LOGGING THVSX_6 stays", C::PREP_LOGGING, THVSX_6, "JobReadDB", true, C::PREP_LOGGING},
    {"ACTIVE_LOGGING THVSX_6 stays", C::ACTIVE_LOGGING, THVSX_6, "JobReadDB", true, C::ACTIVE_LOGGING},
    {"PREP_LOGGING THVSX_179", C::PREP_LOGGING, THVSX_179, "JobStopPrep", true, C::WAIT_LOGGING},
    {"PREP_LOGGING timer expiry", C::PREP_LOGGING, NEW_FILE_TIMEOUT, "JobTimedPrepLogging", true,
     C::PREP_LOGGING},
    {"ACTIVE_LOGGING THVSX_179", C::ACTIVE_LOGGING, THVSX_179, "JobStopLogging", true, C::WAIT_LOGGING},
    {"ACTIVE_LOGGING DB_READ_COMPL", C::ACTIVE_LOGGING, DB_READ_COMPL, "JobRestartLog", true, C::PREP_LOGGING},

    {"IDLE THVSX_24", C::IDLE, THVSX_24, "JobTerminate", true, C::IDLE},
    {"DBINIT THVSX_24", C::DBINIT, THVSX_24, "JobTerminate", true, C::IDLE},
    {"WAIT_LOGGING THVSX_24", C::WAIT_LOGGING, THVSX_24, "JobTerminate", true, C::IDLE},
    {"PREP_LOGGING THVSX_24", C::PREP_LOGGING, THVSX_24, "JobTerminate", true, C::IDLE},
    {"ACTIVE_LOGGING THVSX_24", C::ACTIVE_LOGGING, THVSX_24, "JobTerminate", true, C::IDLE},
    {"DBERROR THVSX_24", C::DBERROR, THVSX_24, "JobTerminate", true, C::IDLE},
};

TEST_F(CTHBControlTest, TransitionTableRows)
{
    for (const TransitionCase& c : kTransitions) {
        SCOPED_TRACE(c.label);
        // The state is set and the trace cleared per row, so each row's lines and state stand
        // alone.
        m_machine.SetState(c.state);
        m_trace.Clear();
        const std::string payload = "$THVSX,0,\n\r";
        Send(c.signal, payload);

        EXPECT_EQ(m_machine.GetCurrentState(), c.next);
        const std::vector<std::string> expectedJobs =
            c.job ? std::vector<std::string>{c.job} : std::vector<std::string>{};
        EXPECT_EQ(Jobs(), expectedJobs);

        // A dispatch writes exactly one line containing "S: "; it names the source state after
        // "St:  " when the state lists the signal and after "ASt: " when the state's default row
        // handles it.
        const std::vector<std::string> dispatch = m_trace.LinesWith("S: ");
        ASSERT_EQ(dispatch.size(), 1u);
        const std::string transition = std::string(c.listed ? "St:  " : "ASt: ") + m_machine.StateName(c.state);
        EXPECT_NE(dispatch[0].find(transition), std::string::npos) << dispatch[0];

        // A successful tryacquire also consumes the release, so the next row starts with none
        // pending.
        const bool released = TerminationSemaphore().tryacquire() == 0;
        EXPECT_EQ(released, c.signal == THVSX_24) << "only the terminate job releases the semaphore";
        // Drops the signals this row's job posted, so they cannot reach the next row.
        DiscardInternal();
    }
}

// In DBINIT the start sentence is saved and the machine enters WAIT_LOGGING. The state change
// releases the saved signal into the internal queue, and dispatching it there runs JobPrepLogging
// with the sentence's fields: directory "D:\\saved", template "S_TOKY_.thb", interval 5.
TEST_F(CTHBControlTest, StartSentenceInDbInitIsSavedAndPreparesLoggingInWaitLogging)
{
    m_machine.SetState(C::DBINIT);
    Send(THVSX_178, std::string("$THVSX,178,D:\\saved,S_TOKY_.thb,5,3021\n\r"));
    EXPECT_EQ(m_machine.GetCurrentState(), C::WAIT_LOGGING);
    EXPECT_EQ(Jobs(), std::vector<std::string>{"Save"});

    ASSERT_TRUE(DispatchNextInternal()) << "the saved sentence was not released on the state change";
    EXPECT_EQ(m_machine.GetCurrentState(), C::PREP_LOGGING);
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"Save", "JobPrepLogging"}));
    EXPECT_EQ(m_machine.GetLogDirectory(), "D:\\saved");
    EXPECT_EQ(m_machine.GetFileTemplate(), "S_TOKY_.thb");
    EXPECT_EQ(m_machine.GetNewFileInterval(), 5);
}

// The stop sentence takes the same path as the start sentence, but WAIT_LOGGING disregards it once
// it is released.
TEST_F(CTHBControlTest, StopSentenceInDbInitIsSavedAndDisregardedInWaitLogging)
{
    m_machine.SetState(C::DBINIT);
    Send(THVSX_179, std::string("$THVSX,179,\n\r"));
    ASSERT_TRUE(DispatchNextInternal());
    EXPECT_EQ(m_machine.GetCurrentState(), C::WAIT_LOGGING);
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"Save", "JobDisregardSig"}));
}

// JobReadDB leaves PREP_LOGGING and the default parameters untouched, and posts DB_READ_COMPL.
// Only when that is dispatched does JobWaitLogging take the database's template, move to
// WAIT_LOGGING and post THVSX_178, which then returns the machine to PREP_LOGGING.
TEST_F(CTHBControlTest, RereadInPrepLoggingKeepsStateUntilTheReadCompletes)
{
    m_machine.SetState(C::PREP_LOGGING);
    Send(THVSX_6);
    EXPECT_EQ(m_machine.GetCurrentState(), C::PREP_LOGGING);
    EXPECT_EQ(m_machine.GetLogDirectory(), CTHBControl::kDefaultLogDirectory);
    EXPECT_EQ(m_machine.GetFileTemplate(), CTHBControl::kDefaultFileTemplate);

    ASSERT_TRUE(DispatchNextInternal()) << "JobReadDB posts DB_READ_COMPL";
    EXPECT_EQ(m_machine.GetCurrentState(), C::WAIT_LOGGING);
    EXPECT_EQ(Jobs(), (std::vector<std::string>{"JobReadDB", "JobWaitLogging"}));
    // The prepared database has logging selected for "TH user".
    EXPECT_EQ(m_machine.GetFileTemplate(), CTHBControl::kDatabaseFileTemplate);
    ASSERT_TRUE(DispatchNextInternal()) << "logging selected: JobWaitLogging posts THVSX_178";
    EXPECT_EQ(m_machine.GetCurrentState(), C::PREP_LOGGING);
    EXPECT_EQ(Jobs().back(), "JobPrepLogging");
}

// ------------------------------------------------------------ timers

struct TimerCase {
    const char* label;
    std::string sentence;
    // Expected new-file delay in milliseconds. The interval is in minutes (5 gives 5 × 60000 =
    // 300000); a zero, non-numeric, negative or empty interval gives 1800000, and an interval too
    // large for int32 gives INT32_MAX.
    int32_t newFileDelay;
};

TEST_F(CTHBControlTest, PrepLoggingArmsBothTimersFromTheSentenceInterval)
{
    const TimerCase cases[] = {
        {"interval 5", "$THVSX,178,D:\\d,T.thb,5,3021\n\r", 300000},
        {"interval 0", "$THVSX,178,D:\\d,T.thb,0,3021\n\r", 1800000},
        {"interval letters", "$THVSX,178,D:\\d,T.thb,abc,3021\n\r", 1800000},
        {"negative interval", "$THVSX,178,D:\\d,T.thb,-5,3021\n\r", 1800000},
        {"interval from token", "$THVSX,178,D:\\d,T.thb,,3021\n\r", 1800000},
        {"huge interval clamped", "$THVSX,178,D:\\d,T.thb,99999999999,3021\n\r", INT32_MAX},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Every round after the first starts with the previous round's timers still running, so a
        // single remaining entry shows that JobPrepLogging stopped the old timer before starting a
        // new one.
        m_machine.SetState(C::WAIT_LOGGING);
        m_trace.Clear();
        Send(THVSX_178, c.sentence);
        EXPECT_EQ(m_machine.GetCurrentState(), C::PREP_LOGGING);

        char started[80];
        // The two timer names are padded to the same width: "NEW_FILE_TIMEOUT" (16 characters)
        // plus 3 spaces and "WAIT_DATA_TIMEOUT" (17) plus 2 spaces both come to 19.
        std::snprintf(started, sizeof started, "T+:  NEW_FILE_TIMEOUT   Delay: %d", c.newFileDelay);
        EXPECT_EQ(m_trace.LinesWith(kTimerPrefix + started).size(), 1u);
        // The input-check delay is 20000 ms for every interval.
        EXPECT_EQ(m_trace.LinesWith(kTimerPrefix + "T+:  WAIT_DATA_TIMEOUT  Delay: 20000").size(), 1u);
        // RemainingTimes lists one entry for each running instance of the timer, so a list holding
        // one delay means exactly one timer is armed.
        EXPECT_EQ(m_machine.GetTimer().RemainingTimes(NEW_FILE_TIMEOUT), std::list<int32_t>{c.newFileDelay})
            << "the previous timer must have been stopped";
        EXPECT_EQ(m_machine.GetTimer().RemainingTimes(WAIT_DATA_TIMEOUT), std::list<int32_t>{20000});
    }
}

struct RestartCase {
    const char* label;
    uint32_t state;
    int32_t signal;
};

// For each case, the start sentence first arms both timers; then the signal is sent three times
// from the same state, and after each round neither timer may have more than one running instance.
TEST_F(CTHBControlTest, EveryJobThatStartsATimerLeavesAtMostOneRunningOfIt)
{
    // Whatever brings a job here (a timer that has just expired, or a
    // command again while the timers run), no timer is doubled. A timer's
    // signal only ever comes from the timer itself, once it has expired.
    const RestartCase cases[] = {
        {"new-file timeout while preparing", C::PREP_LOGGING, NEW_FILE_TIMEOUT},
        {"input check while preparing", C::PREP_LOGGING, WAIT_DATA_TIMEOUT},
        {"start sentence while preparing", C::PREP_LOGGING, THVSX_178},
        {"new-file timeout while logging", C::ACTIVE_LOGGING, NEW_FILE_TIMEOUT},
        {"input check while logging", C::ACTIVE_LOGGING, WAIT_DATA_TIMEOUT},
        {"no log file while logging", C::ACTIVE_LOGGING, ERROR_NO_LOGFILE},
        {"start sentence while logging", C::ACTIVE_LOGGING, THVSX_178},
        {"parameters read while logging", C::ACTIVE_LOGGING, DB_READ_COMPL},
        {"parameter error while logging", C::ACTIVE_LOGGING, DB_READ_ERROR},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(c.label);
        m_machine.SetState(C::WAIT_LOGGING);
        Send(THVSX_178, std::string("$THVSX,178,D:\\d,T.thb,5,3021\n\r"));
        for (int i = 0; i < 3; ++i) {
            // Set again on every round, because a job may move the machine to another state.
            m_machine.SetState(c.state);
            // The real expiry leaves no running instance, so a timer signal is only sent after its
            // timer has been stopped.
            if (c.signal == NEW_FILE_TIMEOUT || c.signal == WAIT_DATA_TIMEOUT)
                m_machine.GetTimer().Stop(static_cast<uint32_t>(c.signal));  // it has just expired
            Send(c.signal);
            // Posted signals are discarded, so only the repeated signal drives the timers.
            DiscardInternal();
            EXPECT_LE(m_machine.GetTimer().RemainingTimes(NEW_FILE_TIMEOUT).size(), 1u) << "round " << i;
            EXPECT_LE(m_machine.GetTimer().RemainingTimes(WAIT_DATA_TIMEOUT).size(), 1u) << "round " << i;
        }
    }
}

struct ExpiryCase {
    const char* label;
    uint32_t state;
    int32_t expired;
    const char* job;
    // Timer lines expected after kTimerPrefix, in the order they are written.
    std::vector<std::string> timerLines;
};

// The start sentence arms both timers with interval 5; the expired one is then stopped and its
// signal sent. The job must write exactly the listed timer lines, and afterwards exactly one
// instance of the expired timer must be running again.
TEST_F(CTHBControlTest, JobsOfAnExpiredTimerWriteTheTimerLinesOfTheDesign)
{
    // The expired timer is not stopped again: only the other timer, where a
    // job ends the file, gets a stop line.
    const std::string newFile = "T+:  NEW_FILE_TIMEOUT   Delay: 300000";
    const std::string waitData = "T+:  WAIT_DATA_TIMEOUT  Delay: 20000";
    const ExpiryCase cases[] = {
        {"new file while preparing", C::PREP_LOGGING, NEW_FILE_TIMEOUT, "JobTimedPrepLogging", {newFile}},
        {"input check while preparing", C::PREP_LOGGING, WAIT_DATA_TIMEOUT, "JobCheckInput", {waitData}},
        {"input check while logging", C::ACTIVE_LOGGING, WAIT_DATA_TIMEOUT, "JobCheckInput", {waitData}},
        {"new file while logging", C::ACTIVE_LOGGING, NEW_FILE_TIMEOUT, "JobTimedNewFile",
         {"T-:  WAIT_DATA_TIMEOUT  Delay: 0", newFile, waitData}},
    };
    for (const ExpiryCase& c : cases) {
        SCOPED_TRACE(c.label);
        m_machine.SetState(C::WAIT_LOGGING);
        Send(THVSX_178, std::string("$THVSX,178,D:\\d,T.thb,5,3021\n\r"));
        m_machine.SetState(c.state);
        m_machine.GetTimer().Stop(static_cast<uint32_t>(c.expired));
        // Cleared after the start sentence, so its own timer lines are not counted.
        m_trace.Clear();
        Send(c.expired);
        DiscardInternal();
        EXPECT_EQ(Jobs(), std::vector<std::string>{c.job});
        std::vector<std::string> timerLines;
        // Matching kTimerPrefix plus "T" picks up both "T+:" and "T-:" lines.
        for (const std::string& line : m_trace.LinesWith(kTimerPrefix + "T"))
            timerLines.push_back(line.substr(kTimerPrefix.size()));
        EXPECT_EQ(timerLines, c.timerLines);
        EXPECT_EQ(m_machine.GetTimer().RemainingTimes(static_cast<uint32_t>(c.expired)).size(), 1u);
    }
}

// ------------------------------------------------------------ input-rate report

std::string Report(double expected, double received, int32_t threshold)
{
    // Layout of the report payload: expected rate, received rate, then the threshold percentage,
    // each in native byte order. With 8-byte doubles and a 4-byte int32 this is 20 bytes.
    std::string bytes(2 * sizeof(double) + sizeof(int32_t), '\0');
    // memcpy into the byte string avoids any alignment or aliasing concern with the doubles.
    std::memcpy(&bytes[0], &expected, sizeof expected);
    std::memcpy(&bytes[sizeof(double)], &received, sizeof received);
    std::memcpy(&bytes[2 * sizeof(double)], &threshold, sizeof threshold);
    return bytes;
}

// A proper report with 10.0 Hz expected, 7.5 received and threshold 80 gives one warning line. The
// same job also runs for payloads that are not reports, but those write no Data line.
TEST_F(CTHBControlTest, InputFreqReportWritesTheWarningForAReportOnly)
{
    m_machine.SetState(C::WAIT_LOGGING);
    Send(INPUT_FREQ_REPORT, Report(10.0, 7.5, 80));
    EXPECT_EQ(m_machine.GetCurrentState(), C::WAIT_LOGGING);
    EXPECT_EQ(Jobs(), std::vector<std::string>{"JobInputFreqReport"});
    EXPECT_EQ(DataLines(),
              std::vector<std::string>{kDataPrefix +
                                       "\n\tWarning: Frequency of received THB datagrams is less than 80% of "
                                       "expected.\nExpected/received (Hz): 10.00/7.50',122);"});

    // Cut to 20 bytes, the same length as a report, so length alone does not make a payload a
    // report.
    std::string sentence = "$THVSX,10042,abcdefgh";
    sentence.resize(20, 'x');
    // Besides the same-length sentence, the cases are a report one byte short (19) and one byte
    // long (21).
    const std::string notReports[] = {sentence, Report(10.0, 7.5, 80).substr(0, 19),
                                      Report(10.0, 7.5, 80) + "z"};
    for (const std::string& payload : notReports) {
        SCOPED_TRACE(payload.size());
        m_trace.Clear();
        Send(INPUT_FREQ_REPORT, payload);
        EXPECT_EQ(Jobs(), std::vector<std::string>{"JobInputFreqReport"});
        EXPECT_TRUE(DataLines().empty());
    }
    m_trace.Clear();
    // With no payload at all, the job still runs and writes nothing.
    Send(INPUT_FREQ_REPORT);
    EXPECT_EQ(Jobs(), std::vector<std::string>{"JobInputFreqReport"});
    EXPECT_TRUE(DataLines().empty());
}

// ------------------------------------------------------------ failed opens

/// Rows of one message number in arrivedMessages, and the texts stored.
struct StoredMessages {
    // Rows in arrivedMessages for the one message number.
    int rows = 0;
    // Every stored text, of any number; the tests tell the texts apart by the directory names
    // inside them.
    std::vector<std::string> texts;
};

StoredMessages ReadStored(const std::string& file, int number)
{
    StoredMessages stored;
    const std::vector<std::string> count =
        dadutest::SqlColumn(file, "SELECT COUNT(*) FROM arrivedMessages WHERE number = " + std::to_string(number));
    // An empty result leaves rows at 0.
    if (!count.empty())
        stored.rows = std::stoi(count.front());
    stored.texts = dadutest::SqlColumn(file, "SELECT mess FROM arrivedMessagesString");
    return stored;
}

int CountContaining(const std::vector<std::string>& texts, const std::string& needle)
{
    int n = 0;
    for (const std::string& text : texts)
        n += text.find(needle) != std::string::npos ? 1 : 0;
    return n;
}

// The loop makes 1001 failed opens (attempts 0 to 1000). Only attempt 0, the first failure, and
// attempt 1000, the 1001st, must be stored, so the message count grows by exactly 2.
TEST_F(CTHBControlTest, NoLogFileReportsTheFirstAndEveryThousandthFailure)
{
    // Taken first, because earlier tests in the process may already have stored message 1450.
    const StoredMessages before = ReadStored(System().DatabaseFile(), 1450);
    // Each attempt names another directory, so no report would be taken for
    // a repeat of the one before.
    for (int attempt = 0; attempt <= 1000; ++attempt) {
        char directory[32];
        std::snprintf(directory, sizeof directory, "D:\\nolog_%04d", attempt);
        // Sets the path the failure report names, e.g. "D:\\nolog_0007" for attempt 7.
        m_machine.GetLogFile().BuildLogFilePath(directory, "x.thb");
        // Reset on every round, because JobNoLogFile moves the machine to WAIT_LOGGING.
        m_machine.SetState(C::ACTIVE_LOGGING);
        m_trace.Clear();
        Send(ERROR_NO_LOGFILE);
        ASSERT_EQ(m_machine.GetCurrentState(), C::WAIT_LOGGING);
        ASSERT_EQ(Jobs(), std::vector<std::string>{"JobNoLogFile"});
    }
    // The failure counter counts every failure, reported or not.
    EXPECT_EQ(m_machine.GetOpenFailures(), 1001);
    EXPECT_EQ(m_machine.GetTimer().RemainingTimes(NEW_FILE_TIMEOUT).size(), 1u)
        << "each failure re-arms the new-file timer once";

    const StoredMessages after = ReadStored(System().DatabaseFile(), 1450);
    EXPECT_EQ(after.rows - before.rows, 2);
    EXPECT_EQ(CountContaining(after.texts, "nolog_0000"), 1);
    EXPECT_EQ(CountContaining(after.texts, "nolog_1000"), 1);
    EXPECT_EQ(CountContaining(after.texts, "nolog_0001"), 0);
    EXPECT_EQ(CountContaining(after.texts, "nolog_0999"), 0);
}

}  // namespace

// ------------------------------------------------------------ live figures

TEST_F(CTHBControlTest, FiguresFollowTheLoggingStateAndTheOpenFile)
{
    // Interval 30 gives a 30-minute new-file timer; the machine stays in preparation until a
    // datagram arrives.
    m_machine.SetState(C::WAIT_LOGGING);
    Send(THVSX_178, std::string("$THVSX,178,C:\\vsxdata\\figures,F.thb,30,3021\n\r"));
    // Before any datagram is logged there is no file path, but a free-space figure is already
    // present.
    CLiveFigures::SReading reading = m_machine.ReadFigures();
    EXPECT_EQ(reading.logging, CLiveFigures::Logging::Preparing);
    EXPECT_EQ(reading.filePath, "");
    EXPECT_TRUE(reading.freeBytes.has_value()) << "the folder's nearest existing parent tells the file system";

    // 4 + 60 = 64 bytes, so two datagrams make 128 bytes in the file and in the logged total.
    const std::string datagram = "#THB" + std::string(60, 'x');
    // The first datagram in PREP_LOGGING starts logging and writes itself; the second is written
    // in ACTIVE_LOGGING.
    Send(THBINARY_TGM, datagram);
    Send(THBINARY_TGM, datagram);
    reading = m_machine.ReadFigures();
    EXPECT_EQ(reading.logging, CLiveFigures::Logging::On);
    EXPECT_EQ(reading.filePath, "C:\\vsxdata\\figures\\F.thb");
    // The native path is the logical "C:\\vsxdata\\figures\\F.thb" mapped under the prepared
    // system's vsx/c folder.
    EXPECT_EQ(reading.fileNative, System().system.Join("vsx/c/vsxdata/figures/F.thb"));
    EXPECT_EQ(reading.fileBytes, 2 * datagram.size());
    EXPECT_EQ(reading.logged, 2u);
    EXPECT_EQ(reading.loggedBytes, 2 * datagram.size());
    EXPECT_TRUE(reading.freeBytes.has_value());

    // The stop sentence closes the file: the path and file size are cleared, while the logged
    // counts keep their totals since start.
    Send(THVSX_179);
    reading = m_machine.ReadFigures();
    EXPECT_EQ(reading.logging, CLiveFigures::Logging::Off);
    EXPECT_EQ(reading.filePath, "");
    EXPECT_EQ(reading.fileBytes, 0u);
    EXPECT_EQ(reading.logged, 2u) << "the counts are since start";
    // The datagrams were dispatched by the test, not taken in by a receiver, so the received count
    // stays 0.
    EXPECT_EQ(m_machine.DatagramSummary(),
              "Datagrams: received 0, logged 2, refused by the file 0, dropped by the kernel 0");
}
