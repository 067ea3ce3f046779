#pragma once
// Small IPv4 UDP socket for the controller console.

#include <string>

/// Owns one UDP socket. Single-threaded.
class CUdpEndpoint {
public:
    CUdpEndpoint();
    ~CUdpEndpoint();
    CUdpEndpoint(const CUdpEndpoint&) = delete;
    CUdpEndpoint& operator=(const CUdpEndpoint&) = delete;

    /// Binds to host:port (port 0: chosen by the system); false with `error`.
    bool Bind(const std::string& host, int port, std::string& error);
    /// Port the socket is bound to, 0 when unbound.
    int LocalPort() const;
    /// Sends one datagram; false with `error`.
    bool SendTo(const std::string& bytes, const std::string& host, int port, std::string& error);
    /// Waits up to `timeoutMs` (negative: forever) for one datagram; false on
    /// time-out or error (then `error` is set).
    bool Receive(std::string& bytes, int timeoutMs, std::string& error);

private:
    int m_fd;
};
