#pragma once
// Test harness of the network suites: a trace log kept in memory, a state
// machine that records what is posted to it, a receiver's log lines, a
// fixture with one receiver on the I/O thread, and a plain UDP listener.

#include "CCaptureTrace.h"
#include "CFsmBase.h"
#include "CIoThread.h"
#include "CUdpReceiver.h"
#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "LogTrace/LogTrace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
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

/// A receiver's log lines as its log handler writes them (from any thread).
class CReceiverLog {
public:
    CUdpReceiver::LogHandler Handler()
    {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text);
        };
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

/// Start of the line a receiver writes when the kernel granted a smaller
/// receive buffer than asked (it depends on the machine).
constexpr const char* kBufferLinePrefix = "Receive buffer: asked 32000000 bytes, granted ";

/// Log lines without the optional receive-buffer line.
inline std::vector<std::string> WithoutBufferLine(const std::vector<std::string>& lines)
{
    std::vector<std::string> kept;
    for (const std::string& line : lines)
        if (line.rfind(kBufferLinePrefix, 0) != 0)
            kept.push_back(line);
    return kept;
}

/// One datagram to 127.0.0.1:port.
inline bool SendTo(int port, const std::string& datagram)
{
    return SendUdpDatagram(datagram, "127.0.0.1", port);
}

/// One receiver on a shared I/O context, its log lines kept, a recording
/// machine with a Data trace, and the I/O thread; all stopped at the end.
class CReceiverFixture : public testing::Test {
protected:
    void SetUp() override { m_receiver = MakeReceiver(); }

    void TearDown() override
    {
        if (m_receiver)
            m_receiver->Stop();
        m_ioThread.Stop();
    }

    /// Another receiver on the same context, logging to the same lines.
    std::unique_ptr<CUdpReceiver> MakeReceiver()
    {
        auto receiver = std::make_unique<CUdpReceiver>(m_io);
        receiver->SetLogHandler(m_log.Handler());
        return receiver;
    }

    std::vector<std::string> Log() const { return m_log.Lines(); }
    void ClearLog() { m_log.Clear(); }

    /// Starts the receiver on a free port with this handler and the I/O
    /// thread; returns the port.
    int StartWith(CUdpReceiver::DataHandler handler)
    {
        m_receiver->Start(0);
        m_receiver->SetDataHandler(std::move(handler));
        m_ioThread.Start(m_io, m_fsm);
        return m_receiver->LocalPort();
    }

    std::shared_ptr<boost::asio::io_context> m_io = std::make_shared<boost::asio::io_context>();
    CRecordingTrace m_trace;
    CRecordingFsm m_fsm{&m_trace, 8};
    CIoThread m_ioThread;
    CReceiverLog m_log;
    std::unique_ptr<CUdpReceiver> m_receiver;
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
