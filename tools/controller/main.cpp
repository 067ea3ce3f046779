// thb-controller: sends command sentences to the logger and shows its status replies.

#include "CControllerSentence.h"
#include "CUdpEndpoint.h"

#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

// The doubled backslashes print as single ones, so users see \n, \xHH and so on.
const char* kUsage =
    "usage: thb-controller [options] COMMAND\n"
    "commands:\n"
    "  start --dir D [--template T] [--interval M] [--port P]   sentence 178\n"
    "  stop        sentence 179          reread     sentence 6\n"
    "  check       sentence 15           terminate  sentence 24\n"
    "  raw TEXT    TEXT with escapes \\n \\r \\t \\0 \\\\ \\xHH, sent as it is\n"
    "  listen      only print status sentences\n"
    "options:\n"
    "  --host H (127.0.0.1)  --cmd-port P (5093)       where commands go\n"
    "  --listen-host H (127.0.0.1)  --listen-port P (4002)   where status replies arrive\n"
    "  --wait-status ON|OFF  exit 0 when that status arrives, 3 on time-out\n"
    "  --timeout S           seconds to wait or listen (default: wait 30, listen forever)\n"
    "Every status sentence is printed with a time stamp.\n";

// Local wall-clock time with milliseconds, for example "2000-01-01 12:34:56.789". tv_usec / 1000
// is in 0..999, and %03ld pads it to three digits.
std::string TimeStamp()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char full[96];
    std::snprintf(full, sizeof full, "%s.%03ld", text, static_cast<long>(now.tv_usec / 1000));
    return full;
}

// Accepts a decimal number in 0..65535 only when the whole text parses. strtol still allows
// leading spaces and a '+'. Both port options use this check.
bool ToInt(const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 65535)
        return false;
    value = static_cast<int>(v);
    return true;
}

// Exit status 2 means a usage error. Send and receive errors return 1, and a wait time-out returns
// 3.
int Fail(const std::string& message)
{
    std::cerr << "thb-controller: " << message << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1", listenHost = "127.0.0.1", waitStatus, command;
    int cmdPort = 5093, listenPort = 4002;
    // A negative value means no --timeout was given.
    double timeout = -1.0;
    // --dir has no default, so its presence is tested with find further down.
    std::map<std::string, std::string> startFields = {
        {"--template", "THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb"},
        {"--interval", "60"},
        {"--port", "3021"}};
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Every option in this list takes the next argument as its value, even when that argument
        // starts with "--".
        const bool takesValue = arg == "--host" || arg == "--cmd-port" || arg == "--listen-host" ||
                                arg == "--listen-port" || arg == "--wait-status" ||
                                arg == "--timeout" || arg == "--dir" || arg == "--template" ||
                                arg == "--interval" || arg == "--port";
        if (takesValue) {
            if (i + 1 >= argc)
                return Fail(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--host") host = value;
            else if (arg == "--listen-host") listenHost = value;
            else if (arg == "--cmd-port") { if (!ToInt(value, cmdPort)) return Fail("bad port " + value); }
            else if (arg == "--listen-port") { if (!ToInt(value, listenPort)) return Fail("bad port " + value); }
            else if (arg == "--wait-status") waitStatus = value;
            else if (arg == "--timeout") {
                char* end = nullptr;
                timeout = std::strtod(value.c_str(), &end);
                if (value.empty() || *end != '\0' || timeout < 0)
                    return Fail("bad time-out " + value);
            } else startFields[arg] = value;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return Fail("unknown option " + arg + "\n" + kUsage);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty())
        return Fail(std::string("no command\n") + kUsage);
    command = positional[0];

    std::string sentence;
    if (command == "start") {
        // find is used because operator[] would insert an empty --dir and hide its absence.
        if (startFields.find("--dir") == startFields.end())
            return Fail("start needs --dir");
        sentence = CControllerSentence::Start(startFields["--dir"], startFields["--template"],
                                              startFields["--interval"], startFields["--port"]);
    } else if (command == "stop") {
        sentence = CControllerSentence::Stop();
    } else if (command == "reread") {
        sentence = CControllerSentence::Reread();
    } else if (command == "check") {
        sentence = CControllerSentence::Check();
    } else if (command == "terminate") {
        sentence = CControllerSentence::Terminate();
    } else if (command == "raw") {
        if (positional.size() != 2)
            return Fail("raw needs one TEXT argument");
        std::string error;
        if (!CControllerSentence::Unescape(positional[1], sentence, error))
            return Fail(error);
    } else if (command != "listen") {
        return Fail("unknown command " + command + "\n" + kUsage);
    }
    // raw was already held to exactly two positionals. Every other command takes none beyond its
    // own name.
    if (command != "raw" && positional.size() > 1)
        return Fail("unexpected argument " + positional[1]);

    // Both listen and --wait-status need the listening socket.
    const bool listening = command == "listen" || !waitStatus.empty();
    CUdpEndpoint listener;
    std::string error;
    // Bind first so a reply to this very command is not missed.
    if (listening && !listener.Bind(listenHost, listenPort, error))
        return Fail(error);

    // An empty sentence, from listen or from raw "", sends nothing.
    if (!sentence.empty()) {
        // A separate unbound socket sends the command, so its source port is chosen by the system
        // and status replies arrive only on the listen port.
        CUdpEndpoint sender;
        if (!sender.SendTo(sentence, host, cmdPort, error)) {
            std::cerr << "thb-controller: " << error << "\n";
            return 1;
        }
        std::cout << TimeStamp() << " sent to " << host << ":" << cmdPort << ": "
                  << CControllerSentence::Escape(sentence) << std::endl;
    }
    if (!listening)
        return 0;

    // A wait without --timeout stops after 30 s. Plain listen keeps -1 and runs until an error
    // occurs.
    if (!waitStatus.empty() && timeout < 0)
        timeout = 30.0;
    using Clock = std::chrono::steady_clock;
    // For example, a time-out of 2.5 becomes 2500 ms. When timeout is negative, the deadline is
    // computed but never read.
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
    for (;;) {
        int waitMs = -1;
        if (timeout >= 0) {
            // The time left is recomputed each round, so status sentences that do not match never
            // stretch the total wait past the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            waitMs = static_cast<int>(left);
        }
        std::string datagram;
        if (!listener.Receive(datagram, waitMs, error)) {
            if (error == "time-out")
                break;
            std::cerr << "thb-controller: " << error << "\n";
            return 1;
        }
        std::cout << TimeStamp() << " status: " << CControllerSentence::Escape(datagram) << std::endl;
        // waitStatus is checked first, so an empty StatusOf result cannot count as a match when no
        // status is awaited.
        if (!waitStatus.empty() && CControllerSentence::StatusOf(datagram) == waitStatus)
            return 0;
    }
    if (!waitStatus.empty()) {
        std::cerr << "thb-controller: no status " << waitStatus << " within " << timeout << " s\n";
        return 3;
    }
    return 0;
}
