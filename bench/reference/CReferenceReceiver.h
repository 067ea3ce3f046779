#pragma once
// Receives "#THB" datagrams with recvmmsg and writes each with one write().

#include <atomic>
#include <cstdint>
#include <string>

/// Owns its socket and output file. Single-threaded, except that `stop`
/// may be set from a signal handler to end Run.
class CReferenceReceiver {
public:
    CReferenceReceiver() = default;
    ~CReferenceReceiver();
    CReferenceReceiver(const CReferenceReceiver&) = delete;
    CReferenceReceiver& operator=(const CReferenceReceiver&) = delete;

    /// Binds 0.0.0.0:port with the given receive buffer and creates the
    /// output file; false with `error` set.
    bool Open(int port, int receiveBuffer, const std::string& path, std::string& error);
    /// Receive buffer the kernel granted (as reported by getsockopt).
    int GrantedBuffer() const;
    /// Receives and writes until `stop` is set.
    void Run(const std::atomic<bool>& stop);

    std::uint64_t Datagrams() const { return m_datagrams; }
    std::uint64_t Bytes() const { return m_bytes; }

private:
    int m_socket = -1;
    int m_file = -1;
    std::uint64_t m_datagrams = 0;
    std::uint64_t m_bytes = 0;
};
