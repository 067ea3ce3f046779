#pragma once
// Sends datagrams to the logger as a sensor and the controller would.

#include <string>

namespace dadue2e {

/// One UDP socket for sending to 127.0.0.1.
/// Threads: for the test thread only.
class CUdpSender {
public:
    CUdpSender();
    ~CUdpSender();
    CUdpSender(const CUdpSender&) = delete;
    CUdpSender& operator=(const CUdpSender&) = delete;

    /// Sends `bytes` as one datagram to 127.0.0.1:port; true when the whole
    /// datagram was handed to the network.
    bool Send(const std::string& bytes, int port);

private:
    int m_socket = -1;
};

}  // namespace dadue2e
