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
        SReceived received{Clock::now(), std::string(buffer.data(), static_cast<std::size_t>(n))};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(std::move(received));
    }
}

std::vector<CStatusListener::SReceived> CStatusListener::Received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::size_t CStatusListener::Count(const std::string& bytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_received.begin(), m_received.end(),
                                                  [&](const SReceived& r) { return r.bytes == bytes; }));
}

std::size_t CStatusListener::Total() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

bool CStatusListener::WaitCount(const std::string& bytes, std::size_t count,
                                std::chrono::milliseconds deadline) const
{
    return dadutest::WaitFor([&] { return Count(bytes) >= count; }, deadline);
}

}  // namespace dadue2e
