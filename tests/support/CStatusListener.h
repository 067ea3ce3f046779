#pragma once
// Collects the status sentences the logger sends to its reply address.

#include "CRecorder.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace dadue2e {

/// Binds 127.0.0.1:port (waiting up to 60 s for it) and records every datagram that arrives, with the
/// time it arrived, on its own thread until the object goes away.
/// Threads: the listener thread only receives and appends; every public
/// member is for the test thread.
class CStatusListener {
public:
    using Clock = std::chrono::steady_clock;

    struct SReceived {
        Clock::time_point when;
        std::string bytes;
    };

    explicit CStatusListener(int port = 4002);
    ~CStatusListener();
    CStatusListener(const CStatusListener&) = delete;
    CStatusListener& operator=(const CStatusListener&) = delete;

    /// False when the port could not be bound (another listener holds it).
    bool Bound() const { return m_bound; }
    /// Everything received so far, in arrival order.
    std::vector<SReceived> Received() const;
    /// How many received datagrams equal `bytes` exactly.
    std::size_t Count(const std::string& bytes) const;
    /// Total number of datagrams received.
    std::size_t Total() const;
    /// Waits until at least `count` datagrams equal to `bytes` arrived.
    bool WaitCount(const std::string& bytes, std::size_t count,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

private:
    void Loop();

    int m_socket = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    dadutest::CRecorder<SReceived> m_received;
    std::thread m_thread;
};

}  // namespace dadue2e
