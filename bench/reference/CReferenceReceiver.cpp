/*
 * A bare receive-and-write loop. Open prepares a UDP socket and a truncated output file. Run then
 * drains the socket in batches and appends each datagram that starts with "#THB" to the file,
 * counting only datagrams written whole. The destructor closes whichever descriptors exist,
 * including those left by a failed Open.
 */
#include "CReferenceReceiver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

CReferenceReceiver::~CReferenceReceiver()
{
    if (m_socket >= 0)
        ::close(m_socket);
    if (m_file >= 0)
        ::close(m_file);
}

bool CReferenceReceiver::Open(int port, int receiveBuffer, const std::string& path,
                              std::string& error)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // SO_RCVBUFFORCE may exceed the system maximum only where privileged; when it is refused, the
    // plain SO_RCVBUF request is capped by the kernel, which is why GrantedBuffer reports what was
    // actually given.
    const int on = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Like the logger: past the system limit where privileged, else up to it.
    if (::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = "bind port " + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    // O_TRUNC: each run starts from an empty file.
    m_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_file < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

int CReferenceReceiver::GrantedBuffer() const
{
    // On Linux the value read back is twice the size that was set, since the kernel counts its
    // bookkeeping in it.
    int value = 0;
    socklen_t size = sizeof value;
    ::getsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &value, &size);
    return value;
}

void CReferenceReceiver::Run(const std::atomic<bool>& stop)
{
    // The 64 slots of 64 KiB each hold the largest UDP payload and share one 4 MiB buffer. The
    // headers are built once and reused, and recvmmsg only rewrites msg_len.
    constexpr unsigned kBatch = 64;
    constexpr std::size_t kSize = 65536;
    std::vector<char> buffers(kBatch * kSize);
    iovec iov[kBatch];
    mmsghdr messages[kBatch];
    for (unsigned i = 0; i < kBatch; ++i) {
        iov[i].iov_base = buffers.data() + i * kSize;
        iov[i].iov_len = kSize;
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    while (!stop.load(std::memory_order_relaxed)) {
        pollfd entry{m_socket, POLLIN, 0};
        // The 200 ms timeout bounds how long a set stop flag goes unnoticed while no datagrams
        // arrive.
        if (::poll(&entry, 1, 200) <= 0)
            continue;
        // On error n is -1, nothing is written and the loop polls again.
        const int n = ::recvmmsg(m_socket, messages, kBatch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < n; ++i) {
            const char* data = buffers.data() + std::size_t(i) * kSize;
            const std::size_t length = messages[i].msg_len;
            if (length < 4 || std::memcmp(data, "#THB", 4) != 0)
                continue;
            // A short or failed write is not counted, so the totals cover complete datagrams only.
            if (::write(m_file, data, length) == static_cast<ssize_t>(length)) {
                ++m_datagrams;
                m_bytes += length;
            }
        }
    }
}
