#pragma once
// One logger per host and process name: an abstract AF_UNIX socket named
// "dadudazav/<NAME>" is bound for the life of the process. The kernel frees
// the name when the process ends, however it ends; no file is left behind,
// and it works for an unprivileged user with a private /tmp.
// Thread affinity: the main thread, once at start-up; the holder is owned
// by the main body until the process ends.

#include <string>

class CInstanceLock {
public:
    CInstanceLock() = default;
    /// Releases the name.
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    /// Takes the name of `processName`. False when another process holds it
    /// (`taken` set) or the socket cannot be made (`error` says why).
    [[nodiscard]] bool Acquire(const std::string& processName, bool& taken, std::string& error);

    /// "dadudazav/" + processName, cut to what an abstract socket name holds.
    static std::string SocketName(const std::string& processName);

    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
