#pragma once
// A plain UDP socket on loopback for tests that receive what the code sends.
// Threads: for one thread at a time.

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dadutest {

/// Plain blocking UDP socket bound to 127.0.0.1:port (0: any free port).
class CUdpListener {
public:
    explicit CUdpListener(int port = 0, bool reuse = false)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (reuse) {
            int on = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in address = dadutest::Ipv4Address(INADDR_LOOPBACK, port);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        if (m_bound && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~CUdpListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CUdpListener(const CUdpListener&) = delete;
    CUdpListener& operator=(const CUdpListener&) = delete;

    bool Bound() const { return m_bound; }
    int Port() const { return m_port; }

    /// One datagram, or false when none came within the deadline.
    bool Receive(std::string& datagram, std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(deadline.count())) != 1)
            return false;
        std::vector<char> buffer(65536);
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return false;
        datagram.assign(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    int m_port = 0;
};

/// A UDP port that was free a moment ago.
inline int FreeUdpPort()
{
    CUdpListener probe(0);
    return probe.Port();
}

}  // namespace dadutest
