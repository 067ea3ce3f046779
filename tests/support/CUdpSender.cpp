#include "CUdpSender.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dadue2e {

CUdpSender::CUdpSender()
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for a burst of large datagrams.
    const int size = 4 * 1024 * 1024;
    // The larger send buffer is best effort, and a refusal is ignored.
    if (m_socket >= 0)
        setsockopt(m_socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

CUdpSender::~CUdpSender()
{
    if (m_socket >= 0)
        close(m_socket);
}

bool CUdpSender::Send(const std::string& bytes, int port)
{
    if (m_socket < 0)
        return false;
    const sockaddr_in address = dadutest::Ipv4Address(INADDR_LOOPBACK, port);
    const ssize_t sent = sendto(m_socket, bytes.data(), bytes.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A short count counts as a failure, not as a partial send.
    return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace dadue2e
