/*
 * Wraps one IPv4 datagram socket, which is opened in the constructor and closed in the destructor,
 * and is neither copyable nor assignable. Bind, SendTo and Receive report failures as text in an
 * error string instead of throwing. MakeAddress accepts only numeric dotted addresses, so host
 * names are not resolved. An unbound socket can still send, and the system then picks its source
 * port.
 */
#include "CUdpEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// htons runs before the range check, but on a bad port the filled address is discarded because the
// function returns false. inet_pton returns 1 only for a valid dotted IPv4 address.
bool MakeAddress(const std::string& host, int port, sockaddr_in& address, std::string& error)
{
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (port < 0 || port > 65535 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "bad address " + host + ":" + std::to_string(port);
        return false;
    }
    return true;
}

}  // namespace

// SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
CUdpEndpoint::CUdpEndpoint() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

CUdpEndpoint::~CUdpEndpoint()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CUdpEndpoint::Bind(const std::string& host, int port, std::string& error)
{
    sockaddr_in address{};
    if (!MakeAddress(host, port, address, error))
        return false;
    // SO_REUSEADDR lets a new run bind the same listen port straight after an earlier one. Its
    // result is not checked.
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A failed getsockname and an unbound socket both give 0.
int CUdpEndpoint::LocalPort() const
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool CUdpEndpoint::SendTo(const std::string& bytes, const std::string& host, int port,
                          std::string& error)
{
    sockaddr_in address{};
    if (!MakeAddress(host, port, address, error))
        return false;
    const ssize_t n = ::sendto(m_fd, bytes.data(), bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A short count is treated as a failure just like -1, because a UDP datagram is sent whole or
    // not at all.
    if (n != static_cast<ssize_t>(bytes.size())) {
        error = std::string("send: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool CUdpEndpoint::Receive(std::string& bytes, int timeoutMs, std::string& error)
{
    // poll gives Receive its time-out. A negative timeoutMs makes poll wait without limit.
    pollfd entry{m_fd, POLLIN, 0};
    int ready;
    // Each retry after EINTR starts the full timeoutMs again, so signals can lengthen the total
    // wait.
    do {
        ready = ::poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        // main compares against the exact text "time-out", so the two must stay the same.
        error = ready == 0 ? "time-out" : std::string("poll: ") + std::strerror(errno);
        return false;
    }
    // 65536 bytes is more than the largest IPv4 UDP payload, so recv does not cut a datagram
    // short.
    std::vector<char> buffer(65536);
    const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    if (n < 0) {
        error = std::string("recv: ") + std::strerror(errno);
        return false;
    }
    // An empty datagram gives empty bytes and still returns true.
    bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}
