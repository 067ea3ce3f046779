// thb-run-stats: the figures the soak and benchmark scripts read from a run,
// one line of NAME=VALUE pairs.

#include "CMemorySeries.h"
#include "CRunCounts.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Printed to standard error, and also used for --help, which still exits with 0.
void Usage()
{
    std::cerr << "usage: thb-run-stats memory [--rss-margin KIB] [--fd-margin N] CSV\n"
                 "       thb-run-stats sender FILE\n"
                 "       thb-run-stats datagrams FILE\n"
                 "memory: the samples of CSV (a header line, then elapsed_s, VmRSS KiB,\n"
                 "VmHWM KiB, threads, descriptors, ...); exit status 1 when the highest\n"
                 "VmRSS of the last third exceeds that of the first third by more than\n"
                 "KIB (1024) or the descriptors by more than N (2).\n"
                 "sender: the counts of the sensor simulator's last \"sent\" line.\n"
                 "datagrams: the counts of the logger's last \"Datagrams:\" line.\n"
                 "FILE - reads standard input. Exit status 1 when the line is missing,\n"
                 "2 on a usage error or an unreadable file.\n";
}

// from_chars reads '-' for a signed type, so negatives, including "-0", are rejected explicitly.
// The whole text must parse, and an out-of-range value sets ec.
bool ParseMargin(const std::string& text, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && text[0] != '-' && parsed.ec == std::errc() && parsed.ptr == end;
}

bool ReadAll(const std::string& path, std::string& text)
{
    // "-" reads all of standard input and always returns true.
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int Memory(int argc, char** argv)
{
    std::int64_t rssMargin = 1024;
    std::int64_t fdMargin = 2;
    std::string path;
    // An option given last with no value falls through to the usage branch. Only the first
    // argument that is a path or "-" is taken, and a second one is a usage error.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--rss-margin" || arg == "--fd-margin") && i + 1 < argc) {
            if (!ParseMargin(argv[++i], arg == "--rss-margin" ? rssMargin : fdMargin)) {
                std::cerr << "thb-run-stats: " << arg << " needs a number\n";
                return 2;
            }
        } else if (path.empty() && (arg == "-" || arg[0] != '-')) {
            path = arg;
        } else {
            Usage();
            return 2;
        }
    }
    std::string text;
    // A missing path prints the usage and an unreadable file prints a message. Both exit with 2.
    if (path.empty() || !ReadAll(path, text)) {
        if (!path.empty())
            std::cerr << "thb-run-stats: cannot read " << path << "\n";
        else
            Usage();
        return 2;
    }
    CMemorySeries series;
    std::istringstream in(text);
    series.ReadCsv(in);
    const SMemorySummary s = series.Summarise(rssMargin, fdMargin);
    std::cout << CMemorySeries::Line(s) << "\n";
    // An empty CSV keeps both flags true and so exits with 0.
    return s.rssFlat && s.fdsFlat ? 0 : 1;
}

// Every mode other than "sender" is parsed as the logger's line.
int Counts(const std::string& mode, const std::string& path)
{
    std::string text;
    if (!ReadAll(path, text)) {
        std::cerr << "thb-run-stats: cannot read " << path << "\n";
        return 2;
    }
    if (mode == "sender") {
        SSenderCounts c;
        // A missing line gives exit status 1 and prints nothing.
        if (!CRunCounts::ParseSender(text, c))
            return 1;
        std::cout << CRunCounts::Line(c) << "\n";
        return 0;
    }
    SLoggerCounts c;
    if (!CRunCounts::ParseLogger(text, c))
        return 1;
    std::cout << CRunCounts::Line(c) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // With no arguments, the empty mode matches nothing and ends in the usage error.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--help" || mode == "-h") {
        Usage();
        return 0;
    }
    if (mode == "memory")
        return Memory(argc, argv);
    // These two modes take exactly one FILE. Any other count is a usage error.
    if ((mode == "sender" || mode == "datagrams") && argc == 3)
        return Counts(mode, argv[2]);
    Usage();
    return 2;
}
