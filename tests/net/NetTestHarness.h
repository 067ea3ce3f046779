#pragma once
// Test harness of the network suites: a trace log kept in memory, a state
// machine that records what is posted to it, and a plain UDP listener.

#include "CCaptureTrace.h"
#include "CFsmBase.h"
#include "CVSXSignal.h"
#include "LogTrace/LogTrace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

/// Trace log that keeps every entry in memory (the shared test one).
using CRecordingTrace = CCaptureTrace;

/// One signal as it reached the recording machine.
struct Posted {
    int32_t number;
    std::string payload;
    CFsmBase* owner;
    bool append;
};

/// State machine that records every external input and releases it at once.
class CRecordingFsm : public CFsmBase {
public:
    explicit CRecordingFsm(LogTrace* trace = nullptr, unsigned debugMask = 8)
        : CFsmBase("NETTEST", trace, debugMask)
    {
    }

    void ExternalInput(CFsmSignal*& signal, bool append) override
    {
        Posted posted{signal->GetSignalNumber(), std::string(), signal->GetOwner(), append};
        if (auto* vsx = dynamic_cast<CVSXSignal*>(signal)) {
            if (vsx->GetPayload() != nullptr)
                posted.payload.assign(vsx->GetPayload(), static_cast<std::size_t>(vsx->GetPayloadLength()));
        }
        DiscardSignal(signal);
        signal = nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(std::move(posted));
    }

    std::vector<Posted> Snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted.size();
    }

    /// True when a signal with exactly this payload has arrived.
    bool HasPayload(const std::string& payload) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Posted& p : m_posted)
            if (p.payload == payload)
                return true;
        return false;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Posted> m_posted;
};

/// Plain blocking UDP socket bound to 127.0.0.1:port (0: any free port).
class CUdpListener {
public:
    explicit CUdpListener(int port = 0, bool reuse = false)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (reuse) {
            int on = 1;
            ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        socklen_t length = sizeof address;
        if (m_bound && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~CUdpListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CUdpListener(const CUdpListener&) = delete;
    CUdpListener& operator=(const CUdpListener&) = delete;

    bool Bound() const { return m_bound; }
    int Port() const { return m_port; }

    /// One datagram, or false when none came within the deadline.
    bool Receive(std::string& datagram, std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(deadline.count())) != 1)
            return false;
        std::vector<char> buffer(65536);
        const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return false;
        datagram.assign(buffer.data(), static_cast<std::size_t>(got));
        return true;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
    int m_port = 0;
};

/// A UDP port that was free a moment ago.
inline int FreeUdpPort()
{
    CUdpListener probe(0);
    return probe.Port();
}

}  // namespace nettest
