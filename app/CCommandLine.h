#pragma once
// The process's command-line options: reading them, the option summary and
// the usage and help texts.

#include <cstdint>
#include <string>

class CCommandLine {
public:
    static constexpr const char* kDefaultName = "DADUDAZAV";
    static constexpr const char* kDefaultTraceFile = "C:/temp/DADUdazav.dat";
    /// The joined command line keeps at most this many characters.
    static constexpr std::size_t kJoinedMax = 1007;

    /// What the options ask for; `exitNow` when the help or usage text was
    /// printed and the process ends with status 0.
    struct Options {
        std::string processName = kDefaultName;
        uint8_t debugMask = 0;
        std::string traceFile;
        bool noConsole = false;
        bool help = false;
        int failures = 0;
    };

    /// Every argument, the program path first, each followed by one blank;
    /// cut to kJoinedMax characters.
    static std::string Join(int argc, char* argv[]);

    /// Reads -name, -debug, -logfile, -noconsole and -help, printing the empty
    /// line after -name and each failed option's message on stderr.
    static Options Read(int argc, char* argv[]);

    static void PrintHelp();
    static void PrintUsage();
    static void PrintSummary(const Options& options);
    static void PrintPressAKey();
};
