/*
 * Reads the settings from the environment. FromEnvironment runs each variable through its parser,
 * and a parser writes its outputs only on success, so a rejected value leaves the default in
 * place. MinFreeFor turns the stored mark into bytes for a given file system size.
 */
#include "CSyncSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Accepts only digits, with no sign or space; 20 digits is the most a 64-bit value needs. errno is
// cleared first because strtoull sets it only on error, so a 20-digit value above the 64-bit
// maximum is caught through ERANGE.
bool ParseUnsigned(const std::string& text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

}  // namespace

// Accepts only digits and at most one dot, such as "1.", ".5" or "0.25", but not "." alone. The
// seconds are rounded to milliseconds, so "0.25" gives 250 ms.
bool CSyncSettings::ParseInterval(const std::string& text, std::chrono::milliseconds& interval)
{
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return false;
    const double seconds = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 86400)
        return false;
    interval = std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000)));
    return true;
}

// "5%" gives value 5 with percent set to true. "%" leaves an empty number and fails, and "101%"
// also fails.
bool CSyncSettings::ParseMinFree(const std::string& text, uint64_t& value, bool& percent)
{
    const bool isPercent = !text.empty() && text.back() == '%';
    uint64_t parsed = 0;
    if (!ParseUnsigned(isPercent ? text.substr(0, text.size() - 1) : text, parsed))
        return false;
    if (isPercent && parsed > 100)
        return false;
    value = parsed;
    percent = isPercent;
    return true;
}

// The product is computed in long double, so a large total times the share does not overflow. For
// example, a total of 1000 with a mark of 5% gives 50.
uint64_t CSyncSettings::MinFreeFor(uint64_t totalBytes) const
{
    if (!minFreePercent)
        return minFreeBytes;
    return static_cast<uint64_t>(static_cast<long double>(totalBytes) * minFreeBytes / 100);
}

// Each rejected variable adds one line, with lines after the first joined by a line feed. An empty
// DADU_LOW_SPACE_MESSAGE means 0 (none), and checksums are on only for exactly "1".
CSyncSettings CSyncSettings::FromEnvironment(std::string& complaint)
{
    CSyncSettings settings;
    complaint.clear();
    const auto complain = [&](const char* name, const char* text, const char* what) {
        complaint += std::string(complaint.empty() ? "" : "\n") + "DADUdazav: " + name + " \"" + text +
                     "\" is not " + what + "; using the default";
    };
    if (const char* text = std::getenv(kSyncIntervalVariable)) {
        if (!ParseInterval(text, settings.syncInterval))
            complain(kSyncIntervalVariable, text, "a number of seconds");
    }
    if (const char* text = std::getenv(kMinFreeVariable)) {
        if (!ParseMinFree(text, settings.minFreeBytes, settings.minFreePercent))
            complain(kMinFreeVariable, text, "a number of bytes or a share in %");
    }
    if (const char* text = std::getenv(kLowSpaceMessageVariable)) {
        uint64_t number = 0;
        if (*text != '\0' && (!ParseUnsigned(text, number) || number > INT32_MAX))
            complain(kLowSpaceMessageVariable, text, "a message number");
        else
            settings.lowSpaceMessage = static_cast<int32_t>(number);
    }
    if (const char* text = std::getenv(kChecksumsVariable))
        settings.checksums = std::string(text) == "1";
    return settings;
}
