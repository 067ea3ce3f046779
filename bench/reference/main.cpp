// thb-reference-receiver: the benchmark's floor for receive-and-log.

#include "CReferenceReceiver.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Set only by OnSignal and read by Run between polls.
std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop.store(true);
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 3021;
    int buffer = 32000000;
    std::string path;
    // Options are read as flag-value pairs: an unknown flag skips its value, and a lone trailing
    // argument is ignored. A non-numeric --port gives 0 and so the usage text.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--port") port = std::atoi(argv[i + 1]);
        else if (arg == "--rcvbuf") buffer = std::atoi(argv[i + 1]);
        else if (arg == "--out") path = argv[i + 1];
    }
    if (path.empty() || port <= 0) {
        std::cerr << "usage: thb-reference-receiver --out FILE [--port P] [--rcvbuf BYTES]\n"
                     "Writes every \"#THB\" datagram received on the port to FILE until\n"
                     "SIGINT or SIGTERM.\n";
        return 2;
    }
    CReferenceReceiver receiver;
    std::string error;
    if (!receiver.Open(port, buffer, path, error)) {
        std::cerr << "thb-reference-receiver: " << error << "\n";
        return 1;
    }
    // The handlers are installed only after Open succeeds. A signal interrupts a waiting poll, so
    // Run sees the flag without waiting out the timeout.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::cerr << "thb-reference-receiver: port " << port << ", receive buffer asked " << buffer
              << ", granted " << receiver.GrantedBuffer() << "\n";
    receiver.Run(g_stop);
    // The totals count only datagrams that passed the "#THB" check and were written whole.
    std::cerr << "thb-reference-receiver: " << receiver.Datagrams() << " datagrams, "
              << receiver.Bytes() << " bytes\n";
    return 0;
}
