/*
 * Keeps one process per name by binding an abstract AF_UNIX datagram socket. The bound descriptor
 * is the lock, and closing it in the destructor releases the name. Acquire uses `taken` to tell an
 * occupied name (EADDRINUSE) apart from other failures.
 */
#include "CInstanceLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

CInstanceLock::~CInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string CInstanceLock::SocketName(const std::string& processName)
{
    // The first byte of sun_path is the NUL that makes the name abstract.
    const std::size_t room = sizeof(sockaddr_un{}.sun_path) - 1;
    const std::string name = "dadudazav/" + processName;
    // Cutting the name keeps it within sun_path, so two long process names that share that prefix
    // map to one lock.
    return name.substr(0, room);
}

bool CInstanceLock::Acquire(const std::string& processName, bool& taken, std::string& error)
{
    taken = false;
    if (m_fd >= 0)
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const std::string name = SocketName(processName);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length counts the leading NUL and the name's bytes only, with no terminator, because an
    // abstract name is exactly those bytes.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int bindError = errno;
        ::close(fd);
        taken = bindError == EADDRINUSE;
        error = std::strerror(bindError);
        return false;
    }
    m_fd = fd;
    return true;
}
