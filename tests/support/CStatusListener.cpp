#include "CStatusListener.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace dadue2e {

CStatusListener::CStatusListener(int port)
{
    // Not inherited by the logger: the reply port must be free once we close it.
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    // A short receive time-out lets the loop notice the stop flag.
    timeval timeout{0, 50000};
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = dadutest::Ipv4Address(INADDR_LOOPBACK, port);
    // Another run on this host may still hold the port for a while.
    m_bound = dadutest::WaitFor(
        [&] { return bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0; },
        std::chrono::seconds(60));
    if (m_bound)
        m_thread = std::thread([this] { Loop(); });
}

CStatusListener::~CStatusListener()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        close(m_socket);
}

void CStatusListener::Loop()
{
    std::vector<char> buffer(65536);
    while (!m_stop) {
        const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
        if (n < 0)
            continue;
        m_received.Add(SReceived{Clock::now(), std::string(buffer.data(), static_cast<std::size_t>(n))});
    }
}

std::vector<CStatusListener::SReceived> CStatusListener::Received() const
{
    return m_received.Snapshot();
}

std::size_t CStatusListener::Count(const std::string& bytes) const
{
    return m_received.CountIf([&](const SReceived& r) { return r.bytes == bytes; });
}

std::size_t CStatusListener::Total() const
{
    return m_received.Count();
}

bool CStatusListener::WaitCount(const std::string& bytes, std::size_t count,
                                std::chrono::milliseconds deadline) const
{
    return dadutest::WaitFor([&] { return Count(bytes) >= count; }, deadline);
}

}  // namespace dadue2e
