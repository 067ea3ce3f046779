/*
 * Runs the built logger binary as a child process for end-to-end tests and drives it from outside.
 * The constructor prepares a temporary system tree, the child's environment, and the token table
 * read from its database. SetToken rewrites the token file, and Start forks and execs the binary
 * with its output going to files. The probes read /proc, the SQLite database and stderr while the
 * child runs. Running reaps the child and caches its exit status in m_exitStatus, which later
 * calls check so that a reaped pid is not signalled or inspected again.
 */
#include "CLoggerProcess.h"

#include "TestSupport.h"

#include "CSqliteFile.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace dadue2e {

namespace {

// DADU_BINARY_DIR is a string literal joined to the suffix at compile time, giving the path that
// execve runs.
const char* const kBinary = DADU_BINARY_DIR "/app/dadudazav";

// Quotes text as a JSON string, escaping only the quote, backslash, newline, carriage return and
// tab. For example, C:\temp becomes "C:\\temp", and other bytes pass through as they are.
std::string JsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

// Counts non-overlapping matches by resuming after the end of each match, so "aaaa" holds "aa"
// twice, not three times.
std::size_t CountOccurrences(const std::string& haystack, const std::string& needle)
{
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

CLoggerProcess::CLoggerProcess(int replyPort) : m_system("dadu-e2e"), m_status(replyPort)
{
    m_environment = m_system.Environment();
    // The process name must stay the default one, so the command port is 5093.
    UnsetEnvironment("THB_LOGNAME");
    // LoadTokens runs only once the system tree is ready. A false from either leaves m_systemReady
    // false, and Start then refuses to run.
    m_systemReady = m_system.Ready() && LoadTokens();
}

CLoggerProcess::~CLoggerProcess()
{
    // A child that is still unreaped at destruction is killed and reaped, so no stray logger
    // outlives the test. Once m_exitStatus is set, the child has already been reaped.
    if (m_pid > 0 && !m_exitStatus) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

std::string CLoggerProcess::NativePath(const std::string& systemPath) const
{
    return m_system.NativePath(systemPath);
}

std::string CLoggerProcess::DefaultLogDir() const
{
    return NativePath("C:\\vsxdata\\common\\thbinary");
}

bool CLoggerProcess::SetLoggingSelected(bool selected)
{
    dadutest::CSqliteFile db(m_system.DatabaseFile());
    return db.Run(std::string("UPDATE corvalen_param SET logging_selected = ") + (selected ? "1" : "0")) &&
           db.Changes() > 0;
}

bool CLoggerProcess::LoadTokens()
{
    dadutest::CSqliteFile db(NativePath("C:\\ProgramData\\Torvane Hydro\\tvsx\\tvsx.db"),
                             dadutest::CSqliteFile::Mode::ReadOnly);
    const struct {
        int type;
        const char* table;
    } tables[] = {{1, "float_values"}, {2, "integer_values"}, {3, "varchar_values"}};
    m_tokens.clear();
    // Token values live in three tables by type, and the type 1, 2 or 3 is kept with each token so
    // WriteTokenFile writes the same Type back. The LEFT JOIN keeps tokens that have no
    // description. For a name found in two tables, the later table wins.
    for (const auto& table : tables) {
        const std::string sql = std::string("SELECT token_value.token, v.value, d.description FROM token_value "
                                            "JOIN ") +
                                table.table +
                                " v ON v.id = token_value.value_id "
                                "LEFT JOIN descriptions d ON d.id = token_value.description_id";
        dadutest::SqlRows rows;
        if (!db.Run(sql, &rows))
            return false;
        for (const std::vector<std::string>& row : rows)
            m_tokens[row[0]] = SToken{row[2], table.type, row[1]};
    }
    return !m_tokens.empty();
}

bool CLoggerProcess::SetToken(const std::string& name, const std::string& value)
{
    const auto found = m_tokens.find(name);
    if (found == m_tokens.end())
        return false;
    found->second.value = value;
    return WriteTokenFile();
}

bool CLoggerProcess::WriteTokenFile() const
{
    std::ostringstream json;
    json << "{\n    \"lastsave\": \"20240101_000000\",\n    \"tokens\": [";
    bool first = true;
    for (const auto& entry : m_tokens) {
        json << (first ? "\n" : ",\n") << "        {\n"
             << "            \"Descr\": " << JsonString(entry.second.description) << ",\n"
             << "            \"Name\": " << JsonString(entry.first) << ",\n"
             << "            \"Type\": " << entry.second.type << ",\n"
             << "            \"Value\": " << JsonString(entry.second.value) << "\n        }";
        first = false;
    }
    json << "\n    ],\n    \"version\": \"1\"\n}\n";

    // Written aside and renamed, so the running process never reads half a file.
    const std::string path = NativePath("C:\\ProgramData\\Torvane Hydro\\tvsx\\VSXTokens.json");
    const std::string aside = path + ".new";
    // Because the .new file sits in the same folder, rename replaces the old file in one step.
    return dadutest::WriteFile(aside, json.str()) && std::rename(aside.c_str(), path.c_str()) == 0;
}

int CLoggerProcess::ArrivedMessageCount(int number) const
{
    const std::vector<std::string> count = dadutest::SqlColumn(
        m_system.DatabaseFile(), "SELECT count(*) FROM arrivedMessages WHERE number = " + std::to_string(number));
    return count.size() == 1 ? std::atoi(count.front().c_str()) : -1;
}

bool CLoggerProcess::Start(const std::vector<std::string>& args)
{
    // Refuses while a child still runs, and also when the system tree or the status listener is
    // not set up.
    if (!m_systemReady || !m_status.Bound() || (m_pid > 0 && Running()))
        return false;
    // A run that has ended may be followed by another.
    m_pid = -1;
    m_exitStatus.reset();

    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argvp;
    // argvp and envp point into argv and environment. Both vectors must stay alive and unchanged
    // until execve, and both are locals that last past the fork.
    for (std::string& a : argv)
        argvp.push_back(a.data());
    argvp.push_back(nullptr);
    std::vector<std::string> environment = m_environment;
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string work = m_system.Join("work");

    // A negative m_fileSizeLimit means no cap. Otherwise the soft limit becomes the smaller of
    // that limit and the hard limit: 1048576 against an unlimited hard limit gives 1048576.
    const bool capFiles = m_fileSizeLimit >= 0;
    rlimit cap{};
    // The hard limit stays as it is, so that the cap can be raised later.
    if (capFiles && getrlimit(RLIMIT_FSIZE, &cap) != 0)
        return false;
    if (capFiles)
        cap.rlim_cur = std::min(static_cast<rlim_t>(m_fileSizeLimit), cap.rlim_max);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);

    // The files are opened in the parent before fork, so the child only needs dup2. O_CLOEXEC
    // keeps the originals out of the new program, while the dup2 copies on 0, 1 and 2 stay open.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(m_system.Join("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(m_system.Join("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0) {
        for (const int fd : {in, out, err})
            if (fd >= 0)
                close(fd);
        return false;
    }
    std::fflush(nullptr);
    m_pid = fork();
    // Exit codes 126, 125 and 127 tell a failed setup, a failed file cap and a failed exec apart
    // in the status that WaitExit reports.
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(work.c_str()) != 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // An ignored signal stays ignored across exec.
        if (capFiles && (sigaction(SIGXFSZ, &ignore, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &cap) != 0))
            _exit(125);
        execve(argvp[0], argvp.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    return m_pid > 0;
}

bool CLoggerProcess::ChangeFileSizeLimit(long long bytes)
{
    if (m_pid <= 0 || m_exitStatus)
        return false;
    rlimit cap{};
    if (prlimit(m_pid, RLIMIT_FSIZE, nullptr, &cap) != 0)
        return false;
    // A negative byte count raises the soft limit to the hard limit. prlimit reads the current
    // pair first, so the hard limit is written back unchanged.
    cap.rlim_cur = bytes >= 0 ? std::min(static_cast<rlim_t>(bytes), cap.rlim_max) : cap.rlim_max;
    return prlimit(m_pid, RLIMIT_FSIZE, &cap, nullptr) == 0;
}

namespace {

/// A "Name:  <n> kB" figure of /proc/PID/status, or -1.
long long StatusKiB(pid_t pid, const char* field)
{
    const std::string status = dadutest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const std::string key = std::string("\n") + field;
    const std::size_t at = status.find(key);
    if (at == std::string::npos)
        return -1;
    // The number is parsed right after the key, and strtoll skips the spaces before it while the "
    // kB" unit is left unread. The leading newline in the key keeps a field from matching inside a
    // longer field name.
    return std::strtoll(status.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

long long CLoggerProcess::ResidentKiB() const
{
    if (m_pid <= 0 || m_exitStatus)
        return -1;
    return StatusKiB(m_pid, "VmRSS:");
}

long long CLoggerProcess::PeakResidentKiB() const
{
    if (m_pid <= 0 || m_exitStatus)
        return -1;
    return StatusKiB(m_pid, "VmHWM:");
}

bool CLoggerProcess::HoldsUdpPort(int port) const
{
    if (m_pid <= 0 || m_exitStatus)
        return false;
    char hexPort[8];
    // /proc/net/udp lists the local address as hex IP:port, so port 5093 is looked for as the
    // suffix ":13E5".
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    const std::string proc = "/proc/" + std::to_string(m_pid);
    std::set<std::string> inodes;
    for (const char* table : {"udp", "udp6"}) {
        std::istringstream lines(dadutest::ReadFile(proc + "/net/" + table));
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The tenth whitespace-separated field is the socket inode, which is matched below
            // against the child's open descriptors as "socket:[inode]".
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, hexPort) == 0)
                inodes.insert("socket:[" + inode + "]");
        }
    }
    if (inodes.empty())
        return false;
    std::error_code error;
    // A port in the table counts only when one of the child's descriptors links to that socket, so
    // another process on the same port does not count. An unreadable fd folder leaves the loop
    // empty and gives false.
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && inodes.count(target))
            return true;
    }
    return false;
}

void CLoggerProcess::SetEnvironment(const std::string& name, const std::string& value)
{
    UnsetEnvironment(name);
    m_environment.push_back(name + "=" + value);
}

void CLoggerProcess::UnsetEnvironment(const std::string& name)
{
    const std::string prefix = name + "=";
    // The prefix includes '=', so unsetting "THB" leaves "THB_LOGNAME=..." in place.
    m_environment.erase(std::remove_if(m_environment.begin(), m_environment.end(),
                                       [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; }),
                        m_environment.end());
}

bool CLoggerProcess::WaitReady(std::chrono::milliseconds deadline)
{
    // Polling stops early when the child has exited. The second Total check tells that case, or a
    // timeout, apart from a status reply.
    return dadutest::WaitFor([this] { return m_status.Total() > 0 || !Running(); }, deadline) &&
           m_status.Total() > 0;
}

bool CLoggerProcess::Running()
{
    if (m_pid <= 0 || m_exitStatus)
        return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    // A signal death is stored as 1000 plus the signal number, so SIGKILL gives 1009 and cannot be
    // mistaken for an exit code of 0 to 255.
    m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return false;
}

void CLoggerProcess::Signal(int number)
{
    if (m_pid > 0 && !m_exitStatus)
        kill(m_pid, number);
}

std::optional<int> CLoggerProcess::WaitExit(std::chrono::milliseconds deadline)
{
    dadutest::WaitFor([this] { return !Running(); }, deadline);
    return m_exitStatus;
}

std::optional<int> CLoggerProcess::Terminate()
{
    // Shutdown is requested through a command sentence rather than a signal, and the exit is then
    // awaited with WaitExit's default deadline.
    SendCommand("$THVSX,24,\n\r");
    return WaitExit();
}

std::string CLoggerProcess::Stdout() const
{
    return dadutest::ReadFile(m_system.Join("stdout"));
}

std::string CLoggerProcess::Stderr() const
{
    return dadutest::ReadFile(m_system.Join("stderr"));
}

std::size_t CLoggerProcess::StderrCount(const std::string& text) const
{
    return CountOccurrences(Stderr(), text);
}

bool CLoggerProcess::WaitStderrCount(const std::string& text, std::size_t count,
                                     std::chrono::milliseconds deadline) const
{
    return dadutest::WaitFor([&] { return StderrCount(text) >= count; }, deadline);
}

bool CLoggerProcess::SendData(const std::string& bytes, int port)
{
    return m_sender.Send(bytes, port);
}

bool CLoggerProcess::SendCommand(const std::string& sentence, int port)
{
    return m_sender.Send(sentence, port);
}

bool CLoggerProcess::PortFree(int port)
{
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in address = dadutest::Ipv4Address(INADDR_ANY, port);
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return free;
}

bool CLoggerProcess::NameFree(const std::string& processName)
{
    // The logger holds the abstract socket "dadudazav/<NAME>" until its very
    // end, after its ports are closed (a sanitizer's exit checks take a while).
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const std::string name = "dadudazav/" + processName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path starts with a zero byte from the {} initialisation, which makes this an abstract
    // name. The length ends at the name itself, with no terminating zero.
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                                    std::min(name.size(), sizeof address.sun_path - 1));
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), length) == 0;
    close(probe);
    return free;
}

std::vector<std::string> CLoggerProcess::ListFiles(const std::string& folder)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        struct stat info {};
        // stat follows symbolic links, so a link to a regular file is listed, while subfolders,
        // "." and ".." are not. Names are sorted so that comparisons are stable.
        if (stat((folder + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

long long CLoggerProcess::FileSize(const std::string& path)
{
    struct stat info {};
    // -1 marks a path that stat cannot reach, so it cannot be confused with a zero-length file.
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace dadue2e
