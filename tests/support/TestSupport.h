#pragma once
// Helpers shared by the test suites: temporary folders, condition waits and
// the page cache's view of a file.

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace dadutest {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it
/// when the object goes away.
class CTempDir {
public:
    explicit CTempDir(const std::string& tag = "dadu");
    ~CTempDir();
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }
    /// Path() + "/" + relative.
    std::string Join(const std::string& relative) const;

private:
    std::string m_path;
};

/// Polls `condition` every 10 ms until it holds or `deadline` has passed.
/// Tests use generous deadlines: the machines are shared and noisy.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds deadline = std::chrono::seconds(30));

/// Runs `work` in a forked child and returns what it reports through a pipe;
/// false when the child did not end with status 0. The child must not start
/// threads (a forked child of a threaded process may not).
bool ReportFromChild(const std::function<std::string()>& work, std::string& report);

/// An IPv4 socket address: `hostOrderAddress` (INADDR_LOOPBACK, INADDR_ANY)
/// and `port`, both in host order.
sockaddr_in Ipv4Address(in_addr_t hostOrderAddress, int port);

/// In a forked child: moves it into a network namespace of its own and runs
/// the `ip` commands `setUp` there ("ip link set lo up && ..."); empty, or
/// "SKIP:" and a reason when the host does not allow it.
std::string EnterPrivateNetwork(const std::string& setUp);

/// Sends one datagram to `to`:`port` (IPv4, dotted) over a fresh UDP socket
/// that `prepare` sets up first (binds a source address, picks a multicast
/// interface); true when the whole datagram went out.
bool SendDatagramThrough(const std::function<bool(int socket)>& prepare, const std::string& to, int port,
                         const std::string& datagram);

/// Whole file as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
/// Writes bytes to a file, creating parent folders; true on success.
bool WriteFile(const std::string& path, const std::string& bytes);
/// Pages of the file at `path` in the page cache.
std::size_t ResidentPages(const std::string& path);
/// Whether `path` is on tmpfs, whose pages are the files themselves.
bool OnTmpfs(const std::string& path);

/// Sets (or with nullptr unsets) an environment variable for the rest of the
/// test and restores the old value when the object goes away.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const char* value);
    ~CScopedEnv();
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_hadValue;
    std::string m_oldValue;
};

}  // namespace dadutest
