/*
 * Extracts the counters a program prints at the end of a run from its captured output, using
 * regular expressions. Each parser passes its static pattern to LastMatch, which keeps the last
 * matching line. Counts then converts the captured groups, in order, into the struct fields, and
 * Line writes those fields back as NAME=VALUE text.
 */
#include "CRunCounts.h"

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

/// The last line of `output` that starts with a match of `pattern`, split
/// into `match`; a carriage return ends a line too (the simulator ends its
/// progress lines with one).
bool LastMatch(const std::string& output, const std::regex& pattern, std::string& line,
               std::smatch& match)
{
    std::istringstream lines(output);
    std::string candidate;
    bool found = false;
    while (std::getline(lines, candidate)) {
        // Only the text after the last carriage return is kept, so "old\rsent 5 ..." is tested as
        // "sent 5 ...".
        const auto cr = candidate.find_last_of('\r');
        if (cr != std::string::npos)
            candidate.erase(0, cr + 1);
        // match_continuous anchors the pattern at the start of the line. Text after the match is
        // allowed.
        if (std::regex_search(candidate, pattern, std::regex_constants::match_continuous)) {
            line = candidate;
            found = true;
        }
    }
    // The search is run again on `line`, which belongs to the caller, because the match keeps
    // iterators into the string it searched and `candidate` changes on each read.
    return found && std::regex_search(line, match, pattern, std::regex_constants::match_continuous);
}

/// Every submatch from 1 on as a number; false when one does not fit.
bool Counts(const std::smatch& match, std::initializer_list<std::uint64_t*> out)
{
    std::size_t group = 1;
    for (auto* value : out) {
        // Groups are consumed in list order from 1, so the list must not be longer than the
        // pattern's group count.
        const std::string text = match[group++].str();
        // errno is reset because strtoull only sets it on overflow. A number too large for 64 bits
        // makes the whole parse fail.
        errno = 0;
        *value = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == ERANGE)
            return false;
    }
    return true;
}

}  // namespace

bool CRunCounts::ParseSender(const std::string& output, SSenderCounts& counts)
{
    static const std::regex pattern(
        R"(sent (\d+) datagrams \((\d+) bytes\) in ([0-9.]+) s, (\d+)/s, errors (\d+), next sequence (\d+))");
    std::string line;
    std::smatch m;
    // Group 3 is the decimal seconds. Its integer part goes into `ignored`, and the printed text
    // is kept just below.
    std::uint64_t ignored = 0;
    if (!LastMatch(output, pattern, line, m) ||
        !Counts(m, {&counts.sent, &counts.bytes, &ignored, &counts.rate, &counts.errors,
                    &counts.nextSequence}))
        return false;
    counts.seconds = m[3].str();
    return true;
}

bool CRunCounts::ParseLogger(const std::string& output, SLoggerCounts& counts)
{
    static const std::regex pattern(
        R"(Datagrams: received (\d+), logged (\d+), refused by the file (\d+), dropped by the kernel (\d+))");
    std::string line;
    std::smatch m;
    return LastMatch(output, pattern, line, m) &&
           Counts(m, {&counts.received, &counts.logged, &counts.refused, &counts.dropped});
}

std::string CRunCounts::Line(const SSenderCounts& c)
{
    std::ostringstream line;
    line << "sent=" << c.sent << " bytes=" << c.bytes << " seconds=" << c.seconds << " rate=" << c.rate
         << " errors=" << c.errors << " next=" << c.nextSequence;
    return line.str();
}

std::string CRunCounts::Line(const SLoggerCounts& c)
{
    std::ostringstream line;
    line << "received=" << c.received << " logged=" << c.logged << " refused=" << c.refused
         << " dropped=" << c.dropped;
    return line.str();
}
