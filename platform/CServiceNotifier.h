#pragma once
// Tells the service manager how the process is doing, through its notify
// socket: ready, a one-line status, stopping, and the watchdog's pings.
// Without NOTIFY_SOCKET in the environment nothing is sent.
// Thread affinity: stateless; any thread (each message is one datagram).

#include <chrono>
#include <string>

class CServiceNotifier {
public:
    /// The receivers are bound and the start-up job has run.
    static void Ready();
    /// One short line for "systemctl status" (control bytes become blanks).
    static void Status(const std::string& line);
    /// Shutdown has begun.
    static void Stopping();
    /// The dispatch thread still turns.
    static void WatchdogPing();

    /// The watchdog interval the service manager gave the process, or 0
    /// when it watches none (or NOTIFY_SOCKET is unset).
    static std::chrono::microseconds WatchdogInterval();
    /// True when NOTIFY_SOCKET is set.
    static bool Enabled();

    /// The line as STATUS= sends it: control bytes replaced by blanks.
    static std::string StatusText(const std::string& line);
};
