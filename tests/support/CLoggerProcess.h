#pragma once
// The real logger process in a system of its own: a fresh system folder
// prepared by setup-system.sh, the status listener on the reply address,
// and the process run from outside with the system's environment.

#include "CPreparedSystem.h"
#include "CStatusListener.h"
#include "CUdpSender.h"
#include "TestSupport.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dadue2e {

/// Fixed addresses of the default system.
constexpr int kDataPort = 3021;
constexpr int kCommandPort = 5093;
constexpr int kReplyPort = 4002;

/// One logger run. The system folder is prepared at construction and may be
/// edited before Start(); the destructor kills a process still running.
/// Threads: for the test thread only (the listener keeps its own thread).
class CLoggerProcess {
public:
    /// replyPort: where the status listener binds; 0 (any free port) for a
    /// second logger beside a running one, which never gets the replies.
    explicit CLoggerProcess(int replyPort = kReplyPort);
    ~CLoggerProcess();
    CLoggerProcess(const CLoggerProcess&) = delete;
    CLoggerProcess& operator=(const CLoggerProcess&) = delete;

    /// True when setup-system.sh succeeded and its env.sh could be read.
    bool SystemReady() const { return m_systemReady; }
    const std::string& SystemDir() const { return m_system.Path(); }
    /// Where a system path ("C:\\vsxdata\\x") lives in this system folder.
    std::string NativePath(const std::string& systemPath) const;
    /// The seeded log directory "C:\\vsxdata\\common\\thbinary".
    std::string DefaultLogDir() const;

    /// corvalen_param.logging_selected of every user; before Start().
    bool SetLoggingSelected(bool selected);
    /// Sets a token and writes the whole token file VSXTokens.json, which
    /// the process reads at start and at every token read.
    bool SetToken(const std::string& name, const std::string& value);
    /// Sets an environment variable of the process; before Start().
    void SetEnvironment(const std::string& name, const std::string& value);
    /// Leaves a variable out of the process's environment; before Start().
    void UnsetEnvironment(const std::string& name);
    /// Rows of arrivedMessages with this message number.
    int ArrivedMessageCount(int number) const;

    /// Starts the process (args after the program name), stdin from
    /// /dev/null, stdout and stderr to files, in SYSTEM_DIR/work. After a
    /// run has ended it starts the next one (the files begin again).
    bool Start(const std::vector<std::string>& args = {"-debug", "31"});
    /// Waits for the first status sentence: the machine has read its settings.
    bool WaitReady(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    /// True while the process has not ended.
    bool Running();
    void Signal(int number);
    /// Exit status (1000 + signal when killed by one), or nothing when the
    /// process did not end before the deadline.
    std::optional<int> WaitExit(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    /// Sends "$THVSX,24,\n\r" and waits for the exit status.
    std::optional<int> Terminate();

    std::string Stdout() const;
    std::string Stderr() const;
    /// Occurrences of `text` in the standard error stream so far.
    std::size_t StderrCount(const std::string& text) const;
    /// Waits until `text` occurs at least `count` times in standard error.
    bool WaitStderrCount(const std::string& text, std::size_t count,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

    /// Caps the size of every file the process writes (RLIMIT_FSIZE) from
    /// its start, with SIGXFSZ ignored so that a write past the cap fails with
    /// EFBIG instead of killing the process; before Start(). Negative: no cap.
    void SetFileSizeLimit(long long bytes) { m_fileSizeLimit = bytes; }
    /// Changes the cap of the running process (negative: no cap).
    bool ChangeFileSizeLimit(long long bytes);
    /// Process id while started, else -1.
    pid_t Pid() const { return m_pid; }
    /// True while the process holds a UDP socket bound to `port`: the logger
    /// binds its command port in its start-up job, after it has become the
    /// process's current logger, so from then on a signal reaches it.
    bool HoldsUdpPort(int port) const;
    /// Resident memory of the running process in KiB (VmRSS), or -1.
    long long ResidentKiB() const;
    /// Peak resident memory of the running process in KiB (VmHWM), or -1.
    long long PeakResidentKiB() const;

    bool SendData(const std::string& bytes, int port = kDataPort);
    bool SendCommand(const std::string& sentence, int port = kCommandPort);
    const CStatusListener& Status() const { return m_status; }

    /// True when nothing on this host is bound to the UDP port (a bind
    /// without address reuse succeeds).
    static bool PortFree(int port);
    /// True when no process holds the one-instance name of `processName`.
    static bool NameFree(const std::string& processName = "DADUDAZAV");

    /// Names of the regular files in a folder, sorted.
    static std::vector<std::string> ListFiles(const std::string& folder);
    /// Size of a file, or -1 when it does not exist.
    static long long FileSize(const std::string& path);

private:
    struct SToken {
        std::string description;
        int type = 0;
        std::string value;
    };
    bool LoadTokens();
    bool WriteTokenFile() const;

    dadutest::CPreparedSystem m_system;
    bool m_systemReady = false;
    std::vector<std::string> m_environment;
    std::map<std::string, SToken> m_tokens;
    CStatusListener m_status;
    CUdpSender m_sender;
    pid_t m_pid = -1;
    std::optional<int> m_exitStatus;
    long long m_fileSizeLimit = -1;
};

}  // namespace dadue2e
