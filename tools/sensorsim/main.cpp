// thb-sensor-sim: sends "#THB" test datagrams at a paced rate.

#include "CSensorSender.h"
#include "CSimOptions.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

// Set from the signal handler and read by CSensorSender::Run at the top of each loop, so a stop
// takes effect once the current batch is out.
std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop.store(true);
}

void PrintLine(FILE* out, const SSimSummary& s, const char* end)
{
    // The rate counts only datagrams sent, not errors: 1500 sent in 0.75 s prints 2000/s.
    const double rate = s.seconds > 0.0 ? double(s.sent) / s.seconds : 0.0;
    std::fprintf(out, "sent %llu datagrams (%llu bytes) in %.3f s, %.0f/s, errors %llu, next sequence %llu%s",
                 static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.bytes),
                 s.seconds, rate, static_cast<unsigned long long>(s.errors),
                 static_cast<unsigned long long>(s.nextSequence), end);
    std::fflush(out);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args) {
        // Help is looked for before parsing, so it wins even next to a bad option.
        if (arg == "--help" || arg == "-h") {
            std::cout << CSimOptions::Usage();
            return 0;
        }
    }
    CSimOptions options;
    std::string error;
    if (!CSimOptions::Parse(args, options, error)) {
        std::cerr << "thb-sensor-sim: " << error << "\n" << CSimOptions::Usage();
        return 2;
    }
    if (options.pinCpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(options.pinCpu, &set);
        // A failed pin only warns; the run goes on unpinned.
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            std::perror("thb-sensor-sim: sched_setaffinity");
    }
    CSensorSender sender;
    if (!sender.Open(options, error)) {
        std::cerr << "thb-sensor-sim: " << error << "\n";
        return 1;
    }
    // Handlers are installed after Open, so an interrupt during name resolution still ends the
    // process the default way.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    const bool tty = !options.quiet && isatty(STDERR_FILENO);
    CSensorSender::Progress progress;
    // Each progress line ends in a carriage return so it overwrites the last one; the newline
    // after Run moves past the final line.
    if (tty)
        progress = [](const SSimSummary& s) { PrintLine(stderr, s, "\r"); };
    const SSimSummary summary = sender.Run(options, g_stop, progress);
    if (tty)
        std::fputs("\n", stderr);
    PrintLine(stdout, summary, "\n");
    // Exit 1 when any datagram was refused, as on an open failure; a bad command line gives 2.
    return summary.errors == 0 ? 0 : 1;
}
