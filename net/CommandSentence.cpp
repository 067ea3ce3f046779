#include "CommandSentence.h"

#include "CFsmBase.h"
#include "CLineThrottle.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"
#include "UdpPort.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kMarkerLength = 6;
/// Longest part of a rejected number field shown in the trace line.
constexpr std::size_t kShownFieldLength = 32;
/// Signals the machine posts to itself. A sentence that would become one of
/// them (50000 + n) is dropped: it could write its text into a log file, or
/// fake a timer or a finished database read. The engine's wake-up (-1) and
/// timer request (-2) numbers are the engine's own as well.
constexpr int32_t kInternalSignals[] = {DB_READ_COMPL,    THBINARY_TGM, NEW_FILE_TIMEOUT, ERROR_NO_LOGFILE,
                                        WAIT_DATA_TIMEOUT, _TIMEHANDL,  _TIMEOUT};

bool IsInternalSignal(int64_t signalNumber)
{
    for (int32_t internal : kInternalSignals) {
        if (signalNumber == internal)
            return true;
    }
    return false;
}

/// The number field made printable for a trace line (control bytes as '.').
std::string Printable(const std::string& field)
{
    std::string shown = field.substr(0, kShownFieldLength);
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            c = '.';
    }
    if (field.size() > kShownFieldLength)
        shown += "...";
    return shown;
}

}  // namespace

void ThrottledTraceData(CFsmBase& control, CLineThrottle* throttle, const char* format, ...)
{
    const uint64_t standsFor = throttle ? throttle->Admit() : 1;
    // Held back, or no Data tracing (bit 8): nothing to format.
    if (standsFor == 0 || control.GetTraceLog() == nullptr || (control.GetTraceFlags() & 8) == 0)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (standsFor == 1)
        control.TraceData("%s", line);
    else
        control.TraceData("%s (%" PRIu64 " datagrams since the last line)", line, standsFor);
}

void TraceHeldLines(CFsmBase& control, CLineThrottle& throttle, const char* kind)
{
    const uint64_t held = throttle.TakeHeld();
    if (held > 0)
        control.TraceData("%s: %" PRIu64 " datagrams since the last line", kind, held);
}

bool ConvertDecimal(const std::string& text, int& value, std::string& error)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const long result = std::strtol(begin, &end, 10);
    const int convErrno = errno;
    errno = savedErrno;
    if (end == begin) {
        error = "invalid stoi argument";
        return false;
    }
    if (convErrno == ERANGE || result < INT_MIN || result > INT_MAX) {
        error = "stoi argument out of range";
        return false;
    }
    value = static_cast<int>(result);
    return true;
}

void ParseCommandSentence(CFsmBase& control, const char* bytes, std::size_t length, CLineThrottle* dropLines)
{
    try {
        // Checked before anything is copied: a flood of large datagrams must
        // not become a queue of large payloads.
        if (length > kLongestCommand) {
            ThrottledTraceData(control, dropLines, "Command datagram dropped: %zu bytes is too long", length);
            return;
        }
        if (bytes == nullptr || length < kMarkerLength ||
            std::memcmp(bytes, kSentenceMarker, kMarkerLength) != 0) {
            ThrottledTraceData(control, dropLines,
                               "Command datagram dropped: no start marker \"$THVSX\" (%zu bytes)", length);
            return;
        }

        // The sentence text ends at the first NUL byte or at the end of the datagram.
        const void* nul = std::memchr(bytes, '\0', length);
        const std::size_t textLength =
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length;
        const std::string text(bytes, textLength);

        const std::size_t firstComma = text.find(',');
        if (firstComma == std::string::npos || firstComma + 1 == text.size()) {
            ThrottledTraceData(control, dropLines, "Command datagram dropped: sentence number missing");
            return;
        }
        const std::size_t nextComma = text.find(',', firstComma + 1);
        const std::string field = text.substr(firstComma + 1, nextComma == std::string::npos
                                                                  ? std::string::npos
                                                                  : nextComma - firstComma - 1);
        if (field.empty()) {
            ThrottledTraceData(control, dropLines, "Command datagram dropped: sentence number empty");
            return;
        }

        int number = 0;
        std::string error;
        if (!ConvertDecimal(field, number, error)) {
            ThrottledTraceData(control, dropLines, "Command datagram dropped: sentence number \"%s\": %s",
                               Printable(field).c_str(), error.c_str());
            return;
        }
        // Sentence n is signal 50000 + n; that sum must stay a 32-bit number too.
        const int64_t signalNumber = static_cast<int64_t>(number) + THVSX_OFFSET;
        if (signalNumber > std::numeric_limits<int32_t>::max()) {
            ThrottledTraceData(control, dropLines,
                               "Command datagram dropped: sentence number \"%s\": signal number out of range",
                               Printable(field).c_str());
            return;
        }
        if (IsInternalSignal(signalNumber)) {
            ThrottledTraceData(control, dropLines,
                               "Command datagram dropped: sentence number %d is not a command of the logger", number);
            return;
        }

        CVSXSignal* signal = CVSXSignal::WithCopy(static_cast<int32_t>(signalNumber), bytes, length);
        signal->SetOwner(&control);
        control.PostExternal(signal);
    } catch (const std::exception& e) {
        ThrottledTraceData(control, dropLines, "Command datagram dropped: %s", e.what());
    } catch (...) {
        ThrottledTraceData(control, dropLines, "Command datagram dropped: unknown error");
    }
}

std::string BuildStatusSentence(const std::string& status)
{
    return std::string(kSentenceMarker) + ",182," + status + kSentenceTerminator;
}

std::string BuildLoggingSentence(const std::string& directory, const std::string& fileTemplate,
                                 const std::string& interval, const std::string& port)
{
    return std::string(kSentenceMarker) + ",178," + directory + "," + fileTemplate + "," + interval + "," +
           port + kSentenceTerminator;
}

void SendSentence(const CVSXSignal* signal, const std::string& destination)
{
    boost::asio::ip::udp::endpoint endpoint;
    if (ParseDestination(destination, 0, endpoint))
        SendSentence(signal, endpoint);
}

void SendSentence(const CVSXSignal* signal, const boost::asio::ip::udp::endpoint& destination)
{
    if (signal == nullptr || signal->GetPayload() == nullptr || signal->GetPayloadLength() <= 0)
        return;
    const std::string text(signal->GetPayload(), static_cast<std::size_t>(signal->GetPayloadLength()));
    SendUdpDatagram(text, destination);
}

bool ParseDestination(const std::string& destination, int port, boost::asio::ip::udp::endpoint& endpoint)
{
    namespace ip = boost::asio::ip;
    try {
        std::string host = destination;
        int targetPort = port;
        if (port == 0) {
            if (destination.find(':') == std::string::npos)
                return false;
            const std::vector<std::string> parts = SplitColons(destination);
            host = boost::algorithm::trim_copy(parts[0]);
            std::string error;
            if (!ConvertDecimal(boost::algorithm::trim_copy(parts[1]), targetPort, error))
                return false;
        } else {
            boost::algorithm::trim(host);
        }
        // Port 0 cannot be sent to, and anything above the highest would wrap silently.
        if (targetPort < 1 || targetPort > kHighestUdpPort)
            return false;

        boost::system::error_code ec;
        const ip::address address = ip::make_address(host, ec);
        if (ec)
            return false;
        endpoint = ip::udp::endpoint(address, static_cast<unsigned short>(targetPort));
        return true;
    } catch (...) {
        return false;
    }
}

bool SendUdpDatagram(const std::string& message, const std::string& destination, int port)
{
    boost::asio::ip::udp::endpoint endpoint;
    return ParseDestination(destination, port, endpoint) && SendUdpDatagram(message, endpoint);
}

bool SendUdpDatagram(const std::string& message, const boost::asio::ip::udp::endpoint& destination)
{
    namespace ip = boost::asio::ip;
    try {
        boost::system::error_code ec;
        boost::asio::io_context io;
        ip::udp::socket socket(io);
        socket.open(destination.protocol(), ec);
        if (ec)
            return false;
        socket.send_to(boost::asio::buffer(message), destination, 0, ec);
        boost::system::error_code ignored;
        socket.close(ignored);
        return !ec;
    } catch (...) {
        return false;
    }
}

std::vector<std::string> SplitColons(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

