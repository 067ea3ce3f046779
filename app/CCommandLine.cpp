/*
 * Reads the process's options from argv through ReadArg, one option at a time, into an Options
 * value whose defaults stay unless an option was found and read. Each option that ReadArg reports
 * as faulty prints its message and raises the failure count, which the caller checks. Join builds
 * the one-line copy of the command line. The print functions build the summary, usage and help
 * texts on stderr from shared fragments.
 */
#include "CCommandLine.h"

#include "CEnvironment.h"
#include "ReadArg.h"

#include <cstdio>

namespace {

const char* const kNameLine = "\n\t[-name \"DADUdazav process name\" Name of the DADUdazav process]";
const char* const kBitsLine = "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]";
const char* const kLogfileLine = "\n\t[-logfile \"file name\"     Use to log to file]";
const char* const kNoconsoleLine = "\n\t[-noconsole               Use to turn off logging to console]";
const char* const kDashes = "------------------------------------------------------------";

// Every faulty option passes through here, so options.failures is the number of them; Run prints
// the usage text and exits when it is above zero.
void Failed(CCommandLine::Options& options, const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    ++options.failures;
}

}  // namespace

std::string CCommandLine::Join(int argc, char* argv[])
{
    std::string joined;
    // Example: argv {"prog", "-debug", "31"} gives "prog -debug 31 ", with a trailing blank; a
    // null entry still adds its blank.
    for (int i = 0; i < argc; ++i) {
        joined += argv[i] ? argv[i] : "";
        joined += ' ';
    }
    // The cut counts characters, so it may fall inside an argument.
    if (joined.size() > kJoinedMax)
        joined.resize(kJoinedMax);
    return joined;
}

CCommandLine::Options CCommandLine::Read(int argc, char* argv[])
{
    Options options;

    const char* name = nullptr;
    // When -name is the last argument, ReadArg still returns 2 but leaves name null, so the
    // default name stays.
    int result = ReadArg(argc, argv, "-name %s", &name);
    if (result == 0)
        Failed(options, "         Error in argument: -name failed.  ");
    else if (result == 2 && name != nullptr)
        options.processName = name;
    std::fprintf(stderr, "\n");

    char mask = 0;
    // The value is a decimal number kept in a char. For example, "-debug 5" gives mask 5, Trans
    // plus Job by the printed bit list. A -debug with nothing after it returns 0 and counts as a
    // failure.
    result = ReadArg(argc, argv, "-debug %c", &mask);
    if (result == 0)
        Failed(options, "         Error in argument: -debug option failed.  ");
    else if (result == 2)
        options.debugMask = static_cast<uint8_t>(mask);

    bool isSet = false;
    // THB_LOGNAME, when set, replaces the built-in path; an explicit -logfile still wins over
    // both.
    const std::string fromEnvironment = CEnvironment::Get("THB_LOGNAME", &isSet);
    options.traceFile = isSet ? fromEnvironment : kDefaultTraceFile;
    const char* traceFile = nullptr;
    result = ReadArg(argc, argv, "-logfile %s", &traceFile);
    if (result == 0)
        Failed(options, "         Error in argument: -logfile option failed.  ");
    else if (result == 2 && traceFile != nullptr)
        options.traceFile = traceFile;

    // A format without '%' only tests for presence: 2 when the word is on the line, 1 when it is
    // not.
    result = ReadArg(argc, argv, "-noconsole");
    if (result == 0)
        Failed(options, "         Error in argument: -noconsole option failed.");
    options.noConsole = result == 2;

    result = ReadArg(argc, argv, "-help");
    if (result == 0)
        Failed(options, "         Error in argument: -help option failed.");
    options.help = result == 2;
    return options;
}

void CCommandLine::PrintHelp()
{
    // Same option list as PrintUsage with a different -debug wording, then the close-down prompt;
    // Run waits for a key after it.
    std::fprintf(stderr, "\nUsage for debug:");
    std::fprintf(stderr, "%s", kNameLine);
    std::fprintf(stderr, "\n\t[-debug arg               Arg sum of selected elem:");
    std::fprintf(stderr, "%s%s%s", kBitsLine, kLogfileLine, kNoconsoleLine);
    PrintPressAKey();
}

void CCommandLine::PrintUsage()
{
    std::fprintf(stderr, "\nUsage:");
    std::fprintf(stderr, "%s", kNameLine);
    std::fprintf(stderr, "\n\t[-debug arg               Arg is sum of selected choices:");
    std::fprintf(stderr, "%s%s%s", kBitsLine, kLogfileLine, kNoconsoleLine);
    std::fprintf(stderr, "\n");
}

void CCommandLine::PrintPressAKey()
{
    std::fprintf(stderr, "\n\nPlease press a key to close down program.\n");
    std::fflush(stderr);
}

void CCommandLine::PrintSummary(const Options& options)
{
    std::fprintf(stderr, "\n%s\n", kDashes);
    std::fprintf(stderr, "- Command Line Options (default values if not set)\n");
    std::fprintf(stderr, "%s\n", kDashes);
    std::fprintf(stderr, "- Process Name              : %s\n", options.processName.c_str());
    std::fprintf(stderr, "- Debug                     : 0x%x\n", static_cast<unsigned>(options.debugMask));
    std::fprintf(stderr, "- Log file                  : %s\n", options.traceFile.c_str());
    std::fprintf(stderr, "- noconsole                 : %d\n", options.noConsole ? 1 : 0);
    std::fprintf(stderr, "%s\n", kDashes);
    std::fflush(stderr);
}
