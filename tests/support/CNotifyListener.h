#pragma once
// The service manager's side of the notify protocol, for tests: an AF_UNIX
// datagram socket bound in a folder of its own, read by a thread that keeps
// every message with the time it arrived, so a sender never finds the queue
// full and waits.
// Threads: the readers from any thread; the socket is read on its own thread.

#include "CRecorder.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace dadutest {

class CNotifyListener {
public:
    struct SMessage {
        std::chrono::steady_clock::time_point arrived;
        std::string text;  ///< "READY=1", "STATUS=...", several lines possible
    };

    CNotifyListener();
    ~CNotifyListener();
    CNotifyListener(const CNotifyListener&) = delete;
    CNotifyListener& operator=(const CNotifyListener&) = delete;

    bool Bound() const { return m_fd >= 0; }
    /// The socket's path, the value for NOTIFY_SOCKET.
    const std::string& Path() const { return m_path; }

    std::vector<SMessage> Messages() const;
    /// Messages that begin with `prefix` ("WATCHDOG=1", "STATUS=").
    std::vector<SMessage> With(const std::string& prefix) const;
    std::size_t Count(const std::string& prefix) const { return With(prefix).size(); }
    /// Waits until at least `count` messages begin with `prefix`.
    bool WaitCount(const std::string& prefix, std::size_t count,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;

private:
    void Run();

    CTempDir m_dir;
    std::string m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    CRecorder<SMessage> m_messages;
    std::thread m_thread;
};

}  // namespace dadutest
