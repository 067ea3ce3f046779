// The logger's transition table row by row, with recording collaborators
// instead of the process's token store, database, message service, log file
// and network side: no prepared system, no threads, no sockets. Each row is
// dispatched by the test on its own thread and checked by the trace lines it
// writes (Job, timer and Data lines, byte for byte), the collaborators'
// calls in between, the signals it posts and the next state.

#include "CApplFsm.h"
#include "CCaptureTrace.h"
#include "CLogFileAccess.h"
#include "CLoggingSettingsSource.h"
#include "CMessageReporter.h"
#include "CNetworkAccess.h"
#include "CTHBControl.h"
#include "CTokenSource.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"
#include "TerminationSemaphore.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using C = CTHBControl;

/// Every collaborator writes each call as one "call: ..." line into the
/// machine's own trace, so calls and trace lines keep their order.
class CRecorder {
public:
    // Every collaborator shares this recorder, so calls are interleaved with the machine's own
    // trace lines in the exact order they happen.
    explicit CRecorder(CCaptureTrace& trace) : m_trace(trace) {}
    void Call(const std::string& text) { m_trace.Append("call: %s", text.c_str()); }

private:
    // A reference: m_trace is declared before the recorder in the fixture, so it outlives it.
    CCaptureTrace& m_trace;
};

// Each lookup is recorded as "token <name>"; an unknown name yields 0 or an empty string.
class CRecordingTokens : public CTokenSource {
public:
    explicit CRecordingTokens(CRecorder& recorder) : m_recorder(recorder) {}
    int32_t getTokValueInt(const char* name) override
    {
        m_recorder.Call(std::string("token ") + name);
        const auto found = integers.find(name);
        return found != integers.end() ? found->second : 0;
    }
    std::string getTokValueStr(const char* name) override
    {
        m_recorder.Call(std::string("token ") + name);
        const auto found = texts.find(name);
        return found != texts.end() ? found->second : std::string();
    }
    // THB_DATAPORT is 3021, the port InitJob is expected to start the data receiver on.
    std::map<std::string, int32_t> integers{{"THB_DATAPORT", 3021}};
    std::map<std::string, std::string> texts;

private:
    CRecorder& m_recorder;
};

class CRecordingSettings : public CLoggingSettingsSource {
public:
    // By default the record has logging selected, directory "D:\\db" and interval "15"; tests
    // change record or result before a read.
    explicit CRecordingSettings(CRecorder& recorder) : m_recorder(recorder)
    {
        record.logging_selected = 1;
        std::strcpy(record.dir_value, "D:\\db");
        std::strcpy(record.line_interval_value, "15");
    }
    // Copies record into the caller's settings and returns result; the test sets result to -1 to
    // make the read count as failed.
    int32_t getCorvalenParam(const char* userName, CorvalenParam& settings) override
    {
        m_recorder.Call(std::string("settings ") + userName);
        settings = record;
        return result;
    }
    CorvalenParam record;
    int32_t result = 0;

private:
    CRecorder& m_recorder;
};

class CRecordingMessages : public CMessageReporter {
public:
    explicit CRecordingMessages(CRecorder& recorder) : m_recorder(recorder) {}
    // Recorded with only the argument count, e.g. "message 1455 with 1 arguments".
    void report(int32_t number, const std::vector<CMessageFormat::Argument>& arguments) override
    {
        m_recorder.Call("message " + std::to_string(number) + " with " + std::to_string(arguments.size()) +
                        " arguments");
    }
    // Recorded with its text, e.g. "message 1450 D:\\d\\T.thb".
    void report(int32_t number, const std::string& text) override
    {
        m_recorder.Call("message " + std::to_string(number) + " " + text);
    }
    void reportNumber(int32_t number) override { m_recorder.Call("message " + std::to_string(number)); }

private:
    CRecorder& m_recorder;
};

class CRecordingLogFile : public CLogFileAccess {
public:
    explicit CRecordingLogFile(CRecorder& recorder) : m_recorder(recorder) {}
    void BuildLogFilePath(const std::string& logDirectory, const std::string& fileTemplate) override
    {
        // Joins with a backslash: "D:\\d" and "T.thb" give "D:\\d\\T.thb", the path later named in
        // the 1450 message.
        m_path = logDirectory + "\\" + fileTemplate;
        m_recorder.Call("build " + m_path);
    }
    bool OpenLogFile() override
    {
        m_recorder.Call("open");
        // The open result follows opens, so a test can make the open fail without a file system.
        m_open = opens;
        return opens;
    }
    void WriteDatagram(const CVSXSignal& signal) override
    {
        // The recorded line holds the payload bytes, so the write is checked byte for byte.
        m_recorder.Call("write " + std::string(signal.GetPayload(), signal.GetPayloadLength()));
        ++m_logged;
    }
    void CloseStep() override
    {
        m_recorder.Call("close step");
        m_open = false;
    }
    bool CloseLogFile() override
    {
        m_recorder.Call("close");
        m_open = false;
        return true;
    }
    bool IsOpen() const override { return m_open; }
    const std::string& CurrentPath() const override { return m_path; }
    // Returns the preset figure on every call, without clearing it.
    int64_t TakeLowSpaceReport() override { return lowSpaceMegabytes; }
    bool FinishSync(std::chrono::milliseconds /*limit*/) override
    {
        m_recorder.Call("finish sync");
        return true;
    }
    uint64_t LoggedCount() const override { return m_logged; }
    uint64_t RefusedCount() const override { return 0; }
    // Fills only the logged count, from the writes recorded.
    void AddFigures(CLiveFigures::SReading& reading) override { reading.logged = m_logged; }

    bool opens = true;
    int64_t lowSpaceMegabytes = -1;

private:
    CRecorder& m_recorder;
    std::string m_path;
    bool m_open = false;
    uint64_t m_logged = 0;
};

class CRecordingNetwork : public CNetworkAccess {
public:
    explicit CRecordingNetwork(CRecorder& recorder) : m_recorder(recorder) {}
    // The backlog is ignored; the call succeeds only when dataError is empty, and the error text
    // is passed back to the caller.
    bool StartDataReceiver(int port, std::shared_ptr<CDatagramBacklog> /*backlog*/, std::string& error) override
    {
        m_recorder.Call("start data " + std::to_string(port));
        error = dataError;
        return dataError.empty();
    }
    bool StartCommandReceiver(int port, std::string& error) override
    {
        m_recorder.Call("start command " + std::to_string(port));
        error = commandError;
        return commandError.empty();
    }
    void StartThread() override { m_recorder.Call("start thread"); }
    void RebindDataPort(int port) override { m_recorder.Call("rebind " + std::to_string(port)); }
    void SendReply(const CVSXSignal& signal) override
    {
        m_recorder.Call("reply " + std::string(signal.GetPayload(), signal.GetPayloadLength()));
    }
    void StopReceivers() override { m_recorder.Call("stop receivers"); }
    void Stop() override { m_recorder.Call("stop network"); }
    // A fixed reply address, so nothing depends on a socket.
    const std::string& ReplyAddress() const override { return m_replyAddress; }
    uint64_t KernelDrops() const override { return 0; }

    std::string dataError;
    std::string commandError;

private:
    CRecorder& m_recorder;
    const std::string m_replyAddress = "127.0.0.1:4002";
};

/// Exposes the engine's dispatch and InitJob, and lets a test put the machine in a state.
class CTestableControl : public CTHBControl {
public:
    using CTHBControl::CTHBControl;
    using CApplFsm::Dispatch;
    using CTHBControl::InitJob;
    void SetState(uint32_t state) { m_currentState = state; }
};

const std::string kPrefix = std::string("*F: DADUDAZAV   ") + std::string(22, ' ');
// Interval 5 makes the 300000 ms new-file delay in the timer lines below; the port field is 3021.
const std::string kStartSentence = "$THVSX,178,D:\\d,T.thb,5,3021\n\r";
// The datagram every THBINARY_TGM dispatch carries; the write lines contain it verbatim.
const std::string kDatagram = "#THB datagram";

// Timer lines with the delays of kStartSentence (5 minutes) and the built-in
// longest wait (20 s).
const std::string kNewFileStarted = "T+:  NEW_FILE_TIMEOUT   Delay: 300000";
const std::string kWaitStarted = "T+:  WAIT_DATA_TIMEOUT  Delay: 20000";
const std::string kNewFileStopped = "T-:  NEW_FILE_TIMEOUT   Delay: 0";
const std::string kWaitStopped = "T-:  WAIT_DATA_TIMEOUT  Delay: 0";
// The Data line a failed parameter read writes, alongside message 1453.
const std::string kParameterError = "Data: \n\tERROR: Not able to read DADUdazav process parameters from VSXDB.";

class CTHBControlTransitionTest : public ::testing::Test {
protected:
    // Default member initializers run first in declaration order, and m_machine is declared last,
    // so the trace, recorder and fake collaborators already exist when MakeMachine hands their
    // addresses out. The same order keeps m_logFile's nullptr initializer from overwriting the
    // pointer Collaborators sets.
    CTHBControlTransitionTest() : m_machine(MakeMachine()) {}

    void SetUp() override
    {
        while (TerminationSemaphore().tryacquire() == 0) {
        }
    }

    // m_machine is null after the shutdown test resets it, so posted signals are only drained
    // while a machine exists.
    ~CTHBControlTransitionTest() override
    {
        if (m_machine)
            TakePosted();
    }

    // Tokens, settings and messages are fixture-owned and passed by address. The log file and the
    // network are new objects on every call; their raw pointers are kept so tests can steer them
    // after the machine owns them.
    C::SCollaborators Collaborators()
    {
        C::SCollaborators collaborators;
        collaborators.tokens = &m_tokens;
        collaborators.settings = &m_settings;
        collaborators.messages = &m_messages;
        auto logFile = std::make_unique<CRecordingLogFile>(m_recorder);
        m_logFile = logFile.get();
        // The shared holder gives the lambda a copyable capture. The first call to the factory
        // moves the file out; a later call would return an empty pointer.
        auto made = std::make_shared<std::unique_ptr<CRecordingLogFile>>(std::move(logFile));
        collaborators.makeLogFile = [made](CFsmBase&, const CSyncSettings&) -> std::unique_ptr<CLogFileAccess> {
            return std::move(*made);
        };
        auto network = std::make_unique<CRecordingNetwork>(m_recorder);
        m_network = network.get();
        collaborators.network = std::move(network);
        return collaborators;
    }

    std::unique_ptr<CTestableControl> MakeMachine()
    {
        return std::make_unique<CTestableControl>("DADUDAZAV", C::IDLE, &m_trace, 31, Collaborators());
    }

    /// Dispatches a signal with the payload the table gives its number.
    void Send(int32_t number)
    {
        // The start sentence goes with THVSX_178 and the datagram with THBINARY_TGM. Every other
        // number gets no payload, which is passed as nullptr with length 0.
        const std::string payload = number == THVSX_178 ? kStartSentence
                                    : number == THBINARY_TGM ? kDatagram
                                                             : std::string();
        CTHBControl::Handle signal(
            CVSXSignal::WithCopy(number, payload.empty() ? nullptr : payload.data(), payload.size()));
        signal->SetOwner(m_machine.get());
        m_machine->Dispatch(std::move(signal));
    }

    /// Numbers of the signals the jobs posted since the last call; they are discarded.
    std::vector<int32_t> TakePosted()
    {
        std::vector<int32_t> numbers;
        CTHBControl::Handle signal;
        while (m_machine->GetInput().TakeInternal(signal)) {
            if (signal)
                numbers.push_back(signal->GetSignalNumber());
            signal.reset();
        }
        return numbers;
    }

    /// The lines since the last Clear without the dispatch line: the
    /// machine's lines after their name column, and the calls.
    std::vector<std::string> Events() const
    {
        std::vector<std::string> events;
        for (const std::string& line : m_trace.Lines()) {
            if (line.compare(0, kPrefix.size(), kPrefix) == 0)
                events.push_back(line.substr(kPrefix.size()));
            else if (line.compare(0, 6, "call: ") == 0)
                events.push_back(line.substr(6));
        }
        return events;
    }

    /// The machine as a running logger has it before a row: parameters taken
    /// from kStartSentence, both timers running, the file's path formed from
    /// them, the trace cleared.
    void Prepare(uint32_t state)
    {
        m_machine->SetState(C::WAIT_LOGGING);
        Send(THVSX_178);
        TakePosted();
        m_machine->GetLogFile().BuildLogFilePath("D:\\d", "T.thb");
        m_machine->SetState(state);
        m_trace.Clear();
    }

    CCaptureTrace m_trace;
    CRecorder m_recorder{m_trace};
    CRecordingTokens m_tokens{m_recorder};
    CRecordingSettings m_settings{m_recorder};
    CRecordingMessages m_messages{m_recorder};
    CRecordingLogFile* m_logFile = nullptr;
    CRecordingNetwork* m_network = nullptr;
    std::unique_ptr<CTestableControl> m_machine;
};

// ------------------------------------------------------------ every row

struct RowCase {
    uint32_t state;
    int32_t signal;
    bool listed;  ///< the state lists the signal ("St:"), else its default ("ASt:")
    uint32_t next;
    // Expected Events() after the dispatch, in order, machine lines and collaborator calls mixed.
    std::vector<std::string> events;
    // Numbers the job posts, in order; TakePosted compares them and also empties the queue.
    std::vector<int32_t> posted;
};

const std::string kDisregard = "Job: JobDisregardSig";

// A listed row whose events are empty, like THVSX_15, runs no job at all; every unlisted row falls
// to its state's default and runs JobDisregardSig.
const RowCase kRows[] = {
    // IDLE
    {C::IDLE, THVSX_6, true, C::DBINIT, {"Job: JobReadDB"}, {DB_READ_COMPL}},
    {C::IDLE, THVSX_15, true, C::IDLE, {}, {}},
    {C::IDLE, THVSX_24, true, C::IDLE, {"Job: JobTerminate"}, {}},
    {C::IDLE, THBINARY_TGM, false, C::IDLE, {kDisregard}, {}},
    {C::IDLE, THVSX_178, false, C::IDLE, {kDisregard}, {}},
    // DBINIT
    {C::DBINIT, DB_READ_COMPL, true, C::WAIT_LOGGING,
     {"Job: JobWaitLogging", kNewFileStopped, kWaitStopped, "settings TH user", "reply $THVSX,182,ON\n\r"},
     {THVSX_178}},
    {C::DBINIT, DB_READ_ERROR, true, C::DBERROR, {"Job: JobReadDBError", kParameterError, "message 1453"}, {}},
    {C::DBINIT, THVSX_15, true, C::DBINIT, {}, {}},
    {C::DBINIT, THVSX_24, true, C::IDLE, {"Job: JobTerminate"}, {}},
    {C::DBINIT, THBINARY_TGM, false, C::DBINIT, {kDisregard}, {}},
    {C::DBINIT, THVSX_6, false, C::DBINIT, {kDisregard}, {}},
    // WAIT_LOGGING
    {C::WAIT_LOGGING, THVSX_178, true, C::PREP_LOGGING,
     {"Job: JobPrepLogging", kNewFileStopped, kWaitStopped, "token THB_DATAPORT", kNewFileStarted, kWaitStarted},
     {}},
    {C::WAIT_LOGGING, THVSX_179, true, C::WAIT_LOGGING, {kDisregard}, {}},
    {C::WAIT_LOGGING, THVSX_15, true, C::WAIT_LOGGING, {}, {}},
    {C::WAIT_LOGGING, THVSX_6, true, C::DBINIT, {"Job: JobReadDB"}, {DB_READ_COMPL}},
    {C::WAIT_LOGGING, INPUT_FREQ_REPORT, true, C::WAIT_LOGGING, {"Job: JobInputFreqReport"}, {}},
    {C::WAIT_LOGGING, THVSX_24, true, C::IDLE, {"Job: JobTerminate"}, {}},
    {C::WAIT_LOGGING, THBINARY_TGM, false, C::WAIT_LOGGING, {kDisregard}, {}},
    {C::WAIT_LOGGING, NEW_FILE_TIMEOUT, false, C::WAIT_LOGGING, {kDisregard}, {}},
    {C::WAIT_LOGGING, WAIT_DATA_TIMEOUT, false, C::WAIT_LOGGING, {kDisregard}, {}},
    {C::WAIT_LOGGING, DB_READ_COMPL, false, C::WAIT_LOGGING, {kDisregard}, {}},
    // PREP_LOGGING
    {C::PREP_LOGGING, THBINARY_TGM, true, C::ACTIVE_LOGGING,
     {"Job: JobStartLogging", "build D:\\d\\T.thb", "open", "write " + kDatagram, "reply $THVSX,182,ON\n\r"},
     {}},
    {C::PREP_LOGGING, THVSX_179, true, C::WAIT_LOGGING, {"Job: JobStopPrep", kNewFileStopped, kWaitStopped}, {}},
    {C::PREP_LOGGING, THVSX_178, true, C::PREP_LOGGING,
     {"Job: JobPrepLogging", kNewFileStopped, kWaitStopped, "token THB_DATAPORT", kNewFileStarted, kWaitStarted},
     {}},
    {C::PREP_LOGGING, WAIT_DATA_TIMEOUT, true, C::PREP_LOGGING,
     {"Job: JobCheckInput", "Data: \n\tERROR: No THB data is received.\n\tTurn THB logging off and on.",
      "message 1454", kWaitStarted},
     {}},
    {C::PREP_LOGGING, NEW_FILE_TIMEOUT, true, C::PREP_LOGGING, {"Job: JobTimedPrepLogging", kNewFileStarted}, {}},
    {C::PREP_LOGGING, THVSX_15, true, C::PREP_LOGGING, {}, {}},
    {C::PREP_LOGGING, THVSX_6, true, C::PREP_LOGGING, {"Job: JobReadDB"}, {DB_READ_COMPL}},
    {C::PREP_LOGGING, DB_READ_COMPL, true, C::WAIT_LOGGING,
     {"Job: JobWaitLogging", kNewFileStopped, kWaitStopped, "settings TH user", "reply $THVSX,182,ON\n\r"},
     {THVSX_178}},
    {C::PREP_LOGGING, DB_READ_ERROR, true, C::WAIT_LOGGING,
     {"Job: JobWaitLogging", kNewFileStopped, kWaitStopped, "settings TH user", "reply $THVSX,182,ON\n\r"},
     {THVSX_178}},
    {C::PREP_LOGGING, INPUT_FREQ_REPORT, true, C::PREP_LOGGING, {"Job: JobInputFreqReport"}, {}},
    {C::PREP_LOGGING, THVSX_24, true, C::IDLE, {"Job: JobTerminate"}, {}},
    {C::PREP_LOGGING, ERROR_NO_LOGFILE, false, C::PREP_LOGGING, {kDisregard}, {}},
    // ACTIVE_LOGGING
    {C::ACTIVE_LOGGING, THBINARY_TGM, true, C::ACTIVE_LOGGING, {"Job: JobLog", "write " + kDatagram}, {}},
    {C::ACTIVE_LOGGING, THVSX_178, true, C::PREP_LOGGING,
     {"Job: JobNewFile", kNewFileStopped, kWaitStopped, "close step", "token THB_DATAPORT", kNewFileStarted,
      kWaitStarted},
     {}},
    {C::ACTIVE_LOGGING, WAIT_DATA_TIMEOUT, true, C::ACTIVE_LOGGING,
     {"Job: JobCheckInput", "Data: \n\tERROR: No THB data is received.\n\tTurn THB logging off and on.",
      "message 1454", kWaitStarted},
     {}},
    {C::ACTIVE_LOGGING, NEW_FILE_TIMEOUT, true, C::PREP_LOGGING,
     {"Job: JobTimedNewFile", kWaitStopped, "close step", kNewFileStarted, kWaitStarted},
     {}},
    {C::ACTIVE_LOGGING, ERROR_NO_LOGFILE, true, C::WAIT_LOGGING,
     {"Job: JobNoLogFile", kNewFileStopped, "message 1450 D:\\d\\T.thb", kNewFileStarted},
     {}},
    {C::ACTIVE_LOGGING, THVSX_179, true, C::WAIT_LOGGING,
     {"Job: JobStopLogging", kNewFileStopped, kWaitStopped, "close"},
     {}},
    {C::ACTIVE_LOGGING, THVSX_15, true, C::ACTIVE_LOGGING, {}, {}},
    {C::ACTIVE_LOGGING, THVSX_6, true, C::ACTIVE_LOGGING, {"Job: JobReadDB"}, {DB_READ_COMPL}},
    {C::ACTIVE_LOGGING, DB_READ_COMPL, true, C::PREP_LOGGING,
     {"Job: JobRestartLog", kNewFileStopped, kWaitStopped, "close step", kNewFileStarted, kWaitStarted},
     {}},
    {C::ACTIVE_LOGGING, DB_READ_ERROR, true, C::PREP_LOGGING,
     {"Job: JobErrRestartLog", kNewFileStopped, kWaitStopped, "close step", kParameterError, "message 1453",
      kNewFileStarted, kWaitStarted},
     {}},
    {C::ACTIVE_LOGGING, INPUT_FREQ_REPORT, true, C::ACTIVE_LOGGING, {"Job: JobInputFreqReport"}, {}},
    {C::ACTIVE_LOGGING, THVSX_24, true, C::IDLE, {"Job: JobTerminate"}, {}},
    {C::ACTIVE_LOGGING, 50182, false, C::ACTIVE_LOGGING, {kDisregard}, {}},
    // DBERROR
    {C::DBERROR, THVSX_24, true, C::IDLE, {"Job: JobTerminate"}, {}},
    {C::DBERROR, THVSX_15, false, C::DBERROR, {kDisregard}, {}},
    {C::DBERROR, THVSX_6, false, C::DBERROR, {kDisregard}, {}},
    {C::DBERROR, THBINARY_TGM, false, C::DBERROR, {kDisregard}, {}},
};

TEST_F(CTHBControlTransitionTest, EveryRowRunsItsJobWithItsLinesAndCallsAndEntersItsNextState)
{
    for (const RowCase& row : kRows) {
        SCOPED_TRACE(std::string(m_machine->StateName(row.state)) + " signal " + std::to_string(row.signal));
        // Each row starts from the same prepared machine, so rows do not depend on one another.
        Prepare(row.state);
        // A timer's signal comes from the timer itself, once it has expired.
        if (row.signal == NEW_FILE_TIMEOUT || row.signal == WAIT_DATA_TIMEOUT)
            m_machine->GetTimer().Stop(static_cast<uint32_t>(row.signal));
        Send(row.signal);

        EXPECT_EQ(m_machine->GetCurrentState(), row.next);
        EXPECT_EQ(Events(), row.events);
        EXPECT_EQ(TakePosted(), row.posted);
        const std::vector<std::string> dispatch = m_trace.LinesWith("S: ");
        ASSERT_EQ(dispatch.size(), 1u);
        const std::string transition = std::string(row.listed ? "St:  " : "ASt: ") +
                                       m_machine->StateName(row.state);
        EXPECT_NE(dispatch[0].find(transition), std::string::npos) << dispatch[0];
        // A successful tryacquire consumes the release, so the next row sees only its own.
        const bool released = TerminationSemaphore().tryacquire() == 0;
        EXPECT_EQ(released, row.signal == THVSX_24) << "only the terminate job releases the semaphore";
    }
}

TEST_F(CTHBControlTransitionTest, EveryRowOfEveryStateIsCovered)
{
    // Each listed row of the table, counted per state: IDLE 3, DBINIT 6,
    // WAIT_LOGGING 6, PREP_LOGGING 11, ACTIVE_LOGGING 12, DBERROR 1.
    std::map<uint32_t, int> listed;
    // Counts only listed rows, so adding or dropping one in kRows without changing expected makes
    // the test fail.
    for (const RowCase& row : kRows)
        listed[row.state] += row.listed ? 1 : 0;
    // DBINIT's two Save rows are checked below.
    const std::map<uint32_t, int> expected = {{C::IDLE, 3},         {C::DBINIT, 4},          {C::WAIT_LOGGING, 6},
                                              {C::PREP_LOGGING, 11}, {C::ACTIVE_LOGGING, 12}, {C::DBERROR, 1}};
    EXPECT_EQ(listed, expected);
}

TEST_F(CTHBControlTransitionTest, SentencesInDbInitAreSavedAndServedInWaitLogging)
{
    struct SavedCase {
        int32_t signal;
        std::vector<std::string> events;
        uint32_t next;
    };
    const SavedCase cases[] = {
        {THVSX_178,
         {"Job: Save", "Job: JobPrepLogging", kNewFileStopped, kWaitStopped, "token THB_DATAPORT", kNewFileStarted,
          kWaitStarted},
         C::PREP_LOGGING},
        {THVSX_179, {"Job: Save", kDisregard}, C::WAIT_LOGGING},
    };
    for (const SavedCase& c : cases) {
        SCOPED_TRACE(c.signal);
        Prepare(C::DBINIT);
        Send(c.signal);
        // After Save the machine is already in WAIT_LOGGING, with the saved signal waiting in the
        // internal queue.
        EXPECT_EQ(m_machine->GetCurrentState(), C::WAIT_LOGGING);
        CTHBControl::Handle released;
        ASSERT_TRUE(m_machine->GetInput().TakeInternal(released)) << "the state change releases the saved signal";
        // Dispatched in WAIT_LOGGING, the start sentence prepares logging and the stop sentence is
        // disregarded; both Job lines appear because the trace was cleared before the first send
        // only.
        m_machine->Dispatch(std::move(released));
        EXPECT_EQ(m_machine->GetCurrentState(), c.next);
        EXPECT_EQ(Events(), c.events);
    }
}

// ------------------------------------------------------------ job variants

TEST_F(CTHBControlTransitionTest, ParameterReadWithLoggingOffReportsOffTwiceAndPostsNothing)
{
    // With logging off, JobWaitLogging replies OFF twice and posts no start sentence.
    m_settings.record.logging_selected = 0;
    Prepare(C::DBINIT);
    Send(DB_READ_COMPL);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Job: JobWaitLogging", kNewFileStopped, kWaitStopped,
                                                  "settings TH user", "reply $THVSX,182,OFF\n\r",
                                                  "reply $THVSX,182,OFF\n\r"}));
    EXPECT_TRUE(TakePosted().empty());

    // The record still has logging off; a failed read then makes no reply at all.
    m_settings.result = -1;
    Prepare(C::DBINIT);
    Send(DB_READ_COMPL);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Job: JobWaitLogging", kNewFileStopped, kWaitStopped,
                                                  "settings TH user"}))
        << "a failed read sends nothing";
    EXPECT_TRUE(TakePosted().empty());
}

TEST_F(CTHBControlTransitionTest, FailedOpenPostsNoLogFileAndWritesNothing)
{
    // Set before the start datagram, so JobStartLogging's open fails. It posts ERROR_NO_LOGFILE
    // and writes nothing.
    m_logFile->opens = false;
    Prepare(C::PREP_LOGGING);
    Send(THBINARY_TGM);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Job: JobStartLogging", "build D:\\d\\T.thb", "open"}));
    EXPECT_EQ(TakePosted(), std::vector<int32_t>{ERROR_NO_LOGFILE});
}

TEST_F(CTHBControlTransitionTest, InputCheckAfterDataReportsOn)
{
    Prepare(C::PREP_LOGGING);
    // The first datagram opens the file and marks data as received.
    Send(THBINARY_TGM);
    m_trace.Clear();
    m_machine->GetTimer().Stop(WAIT_DATA_TIMEOUT);
    Send(WAIT_DATA_TIMEOUT);
    // Having seen data, the input check replies ON instead of writing the no-data error, re-arms
    // its timer and clears the received flag.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Job: JobCheckInput", "reply $THVSX,182,ON\n\r", kWaitStarted}));
    EXPECT_FALSE(m_machine->GetDataReceived());
}

TEST_F(CTHBControlTransitionTest, LowSpaceRaisesTheConfiguredMessageOnly)
{
    struct LowSpaceCase {
        const char* configured;  ///< DADU_LOW_SPACE_MESSAGE, nullptr: unset
        std::vector<std::string> events;
    };
    const LowSpaceCase cases[] = {
        {nullptr, {"Job: JobLog", "write " + kDatagram}},
        {"1455", {"Job: JobLog", "write " + kDatagram, "message 1455 with 1 arguments"}},
    };
    for (const LowSpaceCase& c : cases) {
        SCOPED_TRACE(c.configured ? c.configured : "unset");
        {
            // The variable is set only while the machine is built; the machine keeps what it read
            // after the variable is restored.
            const dadutest::CScopedEnv message("DADU_LOW_SPACE_MESSAGE", c.configured);
            // A new machine also means a new recording log file, so m_logFile now points to the
            // new one and is set after this.
            m_machine = MakeMachine();
        }
        // Every logged datagram now reports 12 MB free; only the case with a configured number
        // turns that into message 1455 with one argument.
        m_logFile->lowSpaceMegabytes = 12;
        Prepare(C::ACTIVE_LOGGING);
        Send(THBINARY_TGM);
        EXPECT_EQ(Events(), c.events);
    }
}

// ------------------------------------------------------------ start and end

TEST_F(CTHBControlTransitionTest, InitJobStartsBothReceiversAndTheThreadThenReadsTheParameters)
{
    m_trace.Clear();
    // Called directly, without threads: it reads the data port token, starts the data receiver on
    // 3021, then the command receiver on 5093, then the thread, and posts THVSX_6 to read the
    // parameters.
    m_machine->InitJob();
    EXPECT_EQ(Events(), (std::vector<std::string>{"Job: InitJob", "token THB_DATAPORT", "start data 3021",
                                                  "start command 5093", "start thread"}));
    EXPECT_EQ(TakePosted(), std::vector<int32_t>{THVSX_6});
    EXPECT_FALSE(m_machine->FatalExitStatus().has_value());
    EXPECT_EQ(m_machine->GetDataPort(), 3021);
}

TEST_F(CTHBControlTransitionTest, AReceiverThatCannotBindIsFatalWithItsLineAndStatusOne)
{
    struct BindCase {
        const char* label;
        std::string dataError;
        std::string commandError;
        std::vector<std::string> events;
    };
    const BindCase cases[] = {
        {"data port", "bind: Address already in use", "",
         {"Job: InitJob", "token THB_DATAPORT", "start data 3021",
          "Data: \n\tERROR: Not able to receive on data port 3021: bind: Address already in use"}},
        {"command port", "", "bind: Address already in use",
         {"Job: InitJob", "token THB_DATAPORT", "start data 3021", "start command 5093",
          "Data: \n\tERROR: Not able to receive on command port 5093: bind: Address already in use"}},
    };
    // Each case either fails at the data receiver, so the command receiver is never started, or
    // fails at the command receiver after the data receiver has started. Either way nothing is
    // posted and the exit status is kExitNoReceiver.
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh machine per case; MakeMachine also replaces the recording network, so its errors
        // are set on the new one.
        m_machine = MakeMachine();
        m_network->dataError = c.dataError;
        m_network->commandError = c.commandError;
        m_trace.Clear();
        m_machine->InitJob();
        EXPECT_EQ(Events(), c.events) << "nothing starts after the receiver that failed";
        EXPECT_TRUE(TakePosted().empty()) << "no parameter read without receivers";
        EXPECT_EQ(m_machine->FatalExitStatus(), std::optional<int>(C::kExitNoReceiver));
    }
}

TEST_F(CTHBControlTransitionTest, ALogFileThatCannotBeMadeIsFatalWithMessage1451)
{
    C::SCollaborators collaborators;
    collaborators.tokens = &m_tokens;
    collaborators.settings = &m_settings;
    collaborators.messages = &m_messages;
    // The factory returns no log file, so constructing the machine reports message 1451 and sets
    // kExitNoLogFile.
    collaborators.makeLogFile = [](CFsmBase&, const CSyncSettings&) { return std::unique_ptr<CLogFileAccess>(); };
    collaborators.network = std::make_unique<CRecordingNetwork>(m_recorder);
    // Cleared first, so Events() holds only the lines written by the constructor.
    m_trace.Clear();
    // A separate machine with its own collaborators; the fixture's m_machine is not affected.
    const CTestableControl machine("DADUDAZAV", C::IDLE, &m_trace, 31, std::move(collaborators));
    EXPECT_EQ(machine.FatalExitStatus(), std::optional<int>(C::kExitNoLogFile));
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "Data: \n\tERROR: Not able to open stream for output to .THB log file.", "message 1451"}))
        << "nothing more is read once the log file is missing";
}

TEST_F(CTHBControlTransitionTest, ShutdownTearsDownInTheDesignsOrderAndEndsWithTheLastLine)
{
    // One datagram is logged first, so the summary line shows logged 1 and there is an open file
    // for the shutdown to close.
    Prepare(C::PREP_LOGGING);
    Send(THBINARY_TGM);
    m_trace.Clear();
    ASSERT_TRUE(m_machine->Shutdown()) << "no framework thread runs";
    // Order: receivers stop, then both timers stop, the file is closed and synced, the datagram
    // summary is written, the network stops, and the last line is written.
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"stop receivers", kNewFileStopped, kWaitStopped, "close", "finish sync",
                                        "Data: Datagrams: received 0, logged 1, refused by the file 0, dropped by "
                                        "the kernel 0",
                                        "stop network", "Data: \n\tDADUdazav terminates.\n"}));
    m_trace.Clear();
    // A second Shutdown still returns true but writes nothing.
    ASSERT_TRUE(m_machine->Shutdown());
    // Destroying the machine after Shutdown writes no further lines, and the fixture's destructor
    // then skips draining because m_machine is null.
    m_machine.reset();
    EXPECT_TRUE(Events().empty()) << "the teardown runs once";
}

}  // namespace
