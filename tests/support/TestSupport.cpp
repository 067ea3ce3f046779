/*
 * Holds the file, process, network and environment helpers the suites share. CTempDir and
 * CScopedEnv are scoped objects that undo their change in the destructor. WaitFor polls a
 * condition. ReportFromChild and EnterPrivateNetwork together let a test run isolated work, such
 * as a private network namespace, in a forked child and get back a text verdict, where a leading
 * "SKIP:" marks a host that cannot run it.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace dadutest {

CTempDir::CTempDir(const std::string& tag)
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated as unset.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp rewrites the six X characters in place, so it needs this writable, null-terminated
    // copy; the directory is created with mode 0700.
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    m_path = buffer.data();
}

CTempDir::~CTempDir()
{
    std::error_code ignored;
    // Errors are ignored, so a folder that is already gone does not make the destructor throw.
    fs::remove_all(m_path, ignored);
}

std::string CTempDir::Join(const std::string& relative) const
{
    return m_path + "/" + relative;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (condition())
            return true;
        // One last check after the deadline means a condition that became true during the final
        // sleep still counts; a zero deadline still tests once.
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

sockaddr_in Ipv4Address(in_addr_t hostOrderAddress, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    return address;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::error_code ignored;
    // Errors are ignored here; if the folder could not be made, the open below fails and the
    // result is false.
    fs::create_directories(fs::path(path).parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::size_t ResidentPages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat status {};
    std::size_t resident = 0;
    // An empty file is skipped, because mmap rejects a zero length, and it reports 0 pages.
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        const std::size_t size = static_cast<std::size_t>(status.st_size);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            // mincore writes one byte per page, rounding up: 10000 bytes with 4096-byte pages
            // gives 3 entries, and bit 0 of each marks a resident page.
            std::vector<unsigned char> pages((size + page - 1) / page);
            if (::mincore(map, size, pages.data()) == 0)
                resident = static_cast<std::size_t>(
                    std::count_if(pages.begin(), pages.end(), [](unsigned char bits) { return bits & 1; }));
            ::munmap(map, size);
        }
    }
    ::close(fd);
    return resident;
}

bool OnTmpfs(const std::string& path)
{
    struct statfs system {};
    return ::statfs(path.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC;
}

CScopedEnv::CScopedEnv(const char* name, const char* value) : m_name(name)
{
    // The old value is copied into m_oldValue before setenv, because setenv may invalidate the
    // pointer getenv returned.
    const char* old = std::getenv(name);
    m_hadValue = old != nullptr;
    if (old)
        m_oldValue = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

CScopedEnv::~CScopedEnv()
{
    if (m_hadValue)
        setenv(m_name.c_str(), m_oldValue.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

bool ReportFromChild(const std::function<std::string()>& work, std::string& report)
{
    report.clear();
    int channel[2];
    if (::pipe(channel) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    // In the child: _exit skips atexit handlers and stdio flushing, so it does not repeat the
    // parent's cleanup.
    if (child == 0) {
        ::close(channel[0]);
        const std::string text = work();
        const bool written = ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    // The parent closed its write end above, so read returns 0 once the child has exited and
    // closed its end; otherwise the loop would never end.
    char buffer[256];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    // Only a normal exit with status 0 counts, and that needs the child's whole report to have
    // been written in one go.
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string EnterPrivateNetwork(const std::string& setUp)
{
    // unshare moves only the calling process into the new namespace, which is why this is meant
    // for a forked child.
    if (::unshare(CLONE_NEWNET) != 0)
        return "SKIP:no network namespace (needs root)";
    // The set-up commands run in a subshell with their output discarded; any non-zero exit becomes
    // a skip.
    if (std::system(("( " + setUp + " ) >/dev/null 2>&1").c_str()) != 0)
        return "SKIP:cannot create test interfaces with ip";
    return "";
}

bool SendDatagramThrough(const std::function<bool(int socket)>& prepare, const std::string& to, int port,
                         const std::string& datagram)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // INADDR_ANY only fills in the family and port; inet_pton then writes the real destination.
    sockaddr_in remote = Ipv4Address(INADDR_ANY, port);
    // The && chain stops at the first failure: prepare is not called for a bad dotted address, and
    // a null prepare is skipped.
    const bool ok = ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr) == 1 && (!prepare || prepare(fd)) &&
                    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&remote),
                             sizeof remote) == static_cast<ssize_t>(datagram.size());
    ::close(fd);
    return ok;
}

}  // namespace dadutest
