/*
 * Receives notify-protocol datagrams on a Unix socket for tests. The constructor binds the socket
 * in its own temporary folder and starts a reader thread. Run copies each datagram into the
 * recorder with its arrival time, and the query methods filter snapshots of it by prefix. If any
 * set-up step fails, m_fd stays -1, no thread starts and Bound() reports false.
 */
#include "CNotifyListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace dadutest {

CNotifyListener::CNotifyListener() : m_dir("notify"), m_path(m_dir.Join("notify.sock"))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below includes the terminating null, so the path must be at least one byte shorter
    // than sun_path.
    if (m_path.size() >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_thread = std::thread(&CNotifyListener::Run, this);
}

CNotifyListener::~CNotifyListener()
{
    // The flag is set before the join and the socket is closed only after it, so the reader never
    // polls a closed descriptor.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CNotifyListener::Run()
{
    char buffer[4096];
    while (!m_stop) {
        pollfd ready{m_fd, POLLIN, 0};
        // The 20 ms timeout limits how long the thread takes to notice m_stop.
        if (::poll(&ready, 1, 20) <= 0)
            continue;
        // A datagram longer than the buffer is cut to 4096 bytes.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0)
            continue;
        const auto now = std::chrono::steady_clock::now();
        m_messages.Add({now, std::string(buffer, static_cast<std::size_t>(n))});
    }
}

std::vector<CNotifyListener::SMessage> CNotifyListener::Messages() const
{
    return m_messages.Snapshot();
}

std::vector<CNotifyListener::SMessage> CNotifyListener::With(const std::string& prefix) const
{
    std::vector<SMessage> found;
    for (const SMessage& message : Messages())
        if (message.text.compare(0, prefix.size(), prefix) == 0)
            found.push_back(message);
    return found;
}

bool CNotifyListener::WaitCount(const std::string& prefix, std::size_t count, std::chrono::milliseconds deadline) const
{
    return WaitFor([&] { return Count(prefix) >= count; }, deadline);
}

}  // namespace dadutest
