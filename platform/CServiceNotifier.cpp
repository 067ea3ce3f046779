#include "CServiceNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace {

void Send(const std::string& message)
{
    // sd_notify itself does nothing when NOTIFY_SOCKET is unset; the check
    // saves building the message. Failures are of no use to the logger.
    if (CServiceNotifier::Enabled())
        (void)sd_notify(0, message.c_str());
}

}  // namespace

void CServiceNotifier::Ready()
{
    Send("READY=1");
}

void CServiceNotifier::Status(const std::string& line)
{
    Send("STATUS=" + StatusText(line));
}

void CServiceNotifier::Stopping()
{
    Send("STOPPING=1");
}

void CServiceNotifier::WatchdogPing()
{
    Send("WATCHDOG=1");
}

std::chrono::microseconds CServiceNotifier::WatchdogInterval()
{
    if (!Enabled())
        return std::chrono::microseconds(0);
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

bool CServiceNotifier::Enabled()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
}

std::string CServiceNotifier::StatusText(const std::string& line)
{
    // A line feed would start another assignment of the message.
    std::string text = line;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return text;
}
