/*
 * Decodes the controller's command datagrams into signal numbers, posts the accepted ones to the
 * state machine, and builds the outgoing sentences. ParseCommandSentence runs
 * DecodeCommandSentence, which checks the length, then the marker, then the number field, and
 * stops at the first failure with a verdict. Only a Signal verdict leads to a copy of the
 * datagram; every other verdict becomes one throttled trace line. ConvertDecimal is the number
 * conversion shared with destination parsing, and StatusOfSentence reads back what
 * BuildStatusSentence writes.
 */
#include "CommandSentence.h"

#include "CFsmBase.h"
#include "CLineThrottle.h"
#include "CVSXSignal.h"
#include "FsmSignalNumbers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Byte count of kSentenceMarker's text; the memcmp in DecodeCommandSentence compares exactly this
// many bytes, so the two must change together.
constexpr std::size_t kMarkerLength = 6;
/// Longest part of a rejected number field shown in the trace line.
constexpr std::size_t kShownFieldLength = 32;
/// Signals the machine posts to itself. A sentence that would become one of
/// them (50000 + n) is dropped: it could write its text into a log file, or
/// fake a timer or a finished database read. The engine's wake-up (-1) and
/// timer request (-2) numbers are the engine's own as well.
constexpr int32_t kInternalSignals[] = {DB_READ_COMPL,    THBINARY_TGM, NEW_FILE_TIMEOUT, ERROR_NO_LOGFILE,
                                        WAIT_DATA_TIMEOUT, _TIMEHANDL,  _TIMEOUT};

// Linear scan; the 64-bit parameter takes the sum before it is narrowed, so it is compared without
// wrapping.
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
    // Only the first kShownFieldLength bytes are shown: a 40-byte field becomes 32 characters
    // followed by "...".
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

bool ConvertDecimal(const std::string& text, int& value, std::string& error)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // errno is saved and restored so the caller's value survives; only the conversion's own ERANGE
    // is read, through convErrno.
    const int savedErrno = errno;
    errno = 0;
    const long result = std::strtol(begin, &end, 10);
    const int convErrno = errno;
    errno = savedErrno;
    // No digits were consumed (empty text or "abc"). Trailing text after digits is accepted, so
    // "12abc" gives 12.
    if (end == begin) {
        error = "invalid stoi argument";
        return false;
    }
    // Where long is 64 bits, strtol does not overflow on "3000000000", so the INT_MAX comparison
    // is what rejects it; where long is 32 bits, ERANGE does.
    if (convErrno == ERANGE || result < INT_MIN || result > INT_MAX) {
        error = "stoi argument out of range";
        return false;
    }
    value = static_cast<int>(result);
    return true;
}

SDecodedCommand DecodeCommandSentence(const char* bytes, std::size_t length)
{
    using Verdict = SDecodedCommand::Verdict;
    SDecodedCommand decoded;
    // Checked before anything is copied: a flood of large datagrams must
    // not become a queue of large payloads.
    if (length > kLongestCommand) {
        decoded.verdict = Verdict::TooLong;
        return decoded;
    }
    if (bytes == nullptr || length < kMarkerLength || std::memcmp(bytes, kSentenceMarker, kMarkerLength) != 0) {
        decoded.verdict = Verdict::NoMarker;
        return decoded;
    }

    // The sentence text ends at the first NUL byte or at the end of the datagram.
    const void* nul = std::memchr(bytes, '\0', length);
    const std::size_t textLength = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length;
    const std::string text(bytes, textLength);

    // The field runs from after the first comma to the next comma or the end. "$THVSX,24,\n\r"
    // gives "24"; "$THVSX,24\n\r" gives "24\n\r", which ConvertDecimal still reads as 24 because
    // it stops at the line feed.
    const std::size_t firstComma = text.find(',');
    // "$THVSX" alone and "$THVSX," both end here.
    if (firstComma == std::string::npos || firstComma + 1 == text.size()) {
        decoded.verdict = Verdict::NumberMissing;
        return decoded;
    }
    const std::size_t nextComma = text.find(',', firstComma + 1);
    decoded.field = text.substr(firstComma + 1,
                                nextComma == std::string::npos ? std::string::npos : nextComma - firstComma - 1);
    // "$THVSX,,5" yields an empty field.
    if (decoded.field.empty()) {
        decoded.verdict = Verdict::NumberEmpty;
        return decoded;
    }
    if (!ConvertDecimal(decoded.field, decoded.number, decoded.error)) {
        decoded.verdict = Verdict::NumberInvalid;
        return decoded;
    }
    // Sentence n is signal 50000 + n; that sum must stay a 32-bit number too.
    const int64_t signalNumber = static_cast<int64_t>(decoded.number) + THVSX_OFFSET;
    // Only the upper bound needs a check. The smallest int plus the positive offset still fits in
    // 32 bits, while 2147483647 plus the offset does not.
    if (signalNumber > std::numeric_limits<int32_t>::max()) {
        decoded.verdict = Verdict::SignalOutOfRange;
        return decoded;
    }
    if (IsInternalSignal(signalNumber)) {
        decoded.verdict = Verdict::InternalSignal;
        return decoded;
    }
    decoded.verdict = Verdict::Signal;
    decoded.signal = static_cast<int32_t>(signalNumber);
    return decoded;
}

void ParseCommandSentence(CFsmBase& control, const char* bytes, std::size_t length, CLineThrottle* dropLines)
{
    using Verdict = SDecodedCommand::Verdict;
    try {
        const SDecodedCommand decoded = DecodeCommandSentence(bytes, length);
        switch (decoded.verdict) {
        case Verdict::Signal: {
            // The payload is the whole datagram of `length` bytes, including anything after a NUL
            // that the decoding ignored. The owner is set before the signal is queued.
            CVSXSignal* signal = CVSXSignal::WithCopy(decoded.signal, bytes, length);
            signal->SetOwner(&control);
            control.PostExternal(signal);
            return;
        }
        case Verdict::TooLong:
            ThrottledTraceData(control, dropLines, "Command datagram dropped: %zu bytes is too long", length);
            return;
        case Verdict::NoMarker:
            ThrottledTraceData(control, dropLines,
                               "Command datagram dropped: no start marker \"$THVSX\" (%zu bytes)", length);
            return;
        case Verdict::NumberMissing:
            ThrottledTraceData(control, dropLines, "Command datagram dropped: sentence number missing");
            return;
        case Verdict::NumberEmpty:
            ThrottledTraceData(control, dropLines, "Command datagram dropped: sentence number empty");
            return;
        case Verdict::NumberInvalid:
            ThrottledTraceData(control, dropLines, "Command datagram dropped: sentence number \"%s\": %s",
                               Printable(decoded.field).c_str(), decoded.error.c_str());
            return;
        case Verdict::SignalOutOfRange:
            ThrottledTraceData(control, dropLines,
                               "Command datagram dropped: sentence number \"%s\": signal number out of range",
                               Printable(decoded.field).c_str());
            return;
        case Verdict::InternalSignal:
            ThrottledTraceData(control, dropLines,
                               "Command datagram dropped: sentence number %d is not a command of the logger",
                               decoded.number);
            return;
        }
    } catch (const std::exception& e) {
        ThrottledTraceData(control, dropLines, "Command datagram dropped: %s", e.what());
    } catch (...) {
        ThrottledTraceData(control, dropLines, "Command datagram dropped: unknown error");
    }
}

std::string BuildCommandSentence(int number)
{
    return std::string(kSentenceMarker) + "," + std::to_string(number) + "," + kSentenceTerminator;
}

std::string BuildStatusSentence(const std::string& status)
{
    // There is no comma between the status and the terminator, unlike BuildCommandSentence;
    // StatusOfSentence relies on this when it cuts the terminator off.
    return std::string(kSentenceMarker) + "," + std::to_string(SentenceNumber::Status) + "," + status +
           kSentenceTerminator;
}

std::string BuildLoggingSentence(const std::string& directory, const std::string& fileTemplate,
                                 const std::string& interval, const std::string& port)
{
    return std::string(kSentenceMarker) + "," + std::to_string(SentenceNumber::StartLogging) + "," + directory + "," + fileTemplate + "," + interval + "," +
           port + kSentenceTerminator;
}

std::string StatusOfSentence(const std::string& sentence)
{
    // The prefix comes from BuildStatusSentence itself and is cut by the terminator's length, so
    // head is "$THVSX,182," and stays in step with the builder.
    const std::string prefix = BuildStatusSentence("");
    const std::string head = prefix.substr(0, prefix.size() - std::strlen(kSentenceTerminator));
    if (sentence.compare(0, head.size(), head) != 0)
        return {};
    std::string status = sentence.substr(head.size());
    // The status ends at the first comma, CR or LF. "$THVSX,182,ON,x\n\r" gives "ON";
    // "$THVSX,182,\n\r" gives an empty text that cannot be told apart from a sentence of another
    // kind.
    const std::size_t end = status.find_first_of(",\r\n");
    if (end != std::string::npos)
        status.erase(end);
    return status;
}
