#pragma once
// The controller's protocol: "$THVSX,<number>[,field...]\n\r", one sentence a
// UDP datagram. Its numbers, the decoding of a received command, the
// sentences built for it, and the parser that turns a command datagram into
// CVSXSignal 50000 + number carrying the whole datagram. Sending is apart
// (UdpSend.h), so the controller tool builds and reads the same sentences.
// Thread affinity: every function is stateless and may be called from any
// thread (the parser runs on the I/O thread, the builders on the dispatch thread).

#include <cstddef>
#include <cstdint>
#include <string>

class CFsmBase;
class CLineThrottle;

/// Start marker of every sentence.
constexpr const char* kSentenceMarker = "$THVSX";
/// Line feed then carriage return.
constexpr const char* kSentenceTerminator = "\n\r";
/// Longest command datagram taken; the controller's sentences are far shorter.
constexpr std::size_t kLongestCommand = 1024;

/// Sentence numbers of the controller's protocol.
namespace SentenceNumber {
constexpr int Reread = 6;
constexpr int Alive = 15;
constexpr int Terminate = 24;
constexpr int StartLogging = 178;
constexpr int StopLogging = 179;
constexpr int Status = 182;
constexpr int InputRateReport = 10042;
}  // namespace SentenceNumber

/// Decimal text to int the way std::stoi does it (leading white space, optional
/// sign, stops at the first non-digit). Returns false and sets `error` to
/// "invalid stoi argument" or "stoi argument out of range" on failure.
[[nodiscard]] bool ConvertDecimal(const std::string& text, int& value, std::string& error);

/// What a received command datagram is: a signal, or why it is dropped.
struct SDecodedCommand {
    enum class Verdict {
        Signal,            ///< signal: 50000 + number
        TooLong,           ///< over kLongestCommand bytes
        NoMarker,          ///< does not begin with "$THVSX"
        NumberMissing,     ///< no field after the marker
        NumberEmpty,       ///< an empty number field
        NumberInvalid,     ///< field: not a number, or out of the 32-bit range (error says which)
        SignalOutOfRange,  ///< field: 50000 + number is out of the 32-bit range
        InternalSignal,    ///< number: its signal is one the machine posts to itself
    };
    Verdict verdict = Verdict::NoMarker;
    int32_t signal = 0;
    int number = 0;
    /// The number field as received (NumberInvalid, SignalOutOfRange).
    std::string field;
    /// The conversion's error text (NumberInvalid).
    std::string error;
};

/// Decodes one command datagram; only the marker and the number are read.
/// Numbers whose signal the machine posts only to itself (2002, 2031, 6101,
/// 6102, 6103, and the engine's -50001 and -50002) are InternalSignal.
SDecodedCommand DecodeCommandSentence(const char* bytes, std::size_t length);

/// Turns one command-port datagram into signal 50000 + sentence number with a
/// copy of the datagram as payload and posts it to the back of control's
/// external queue. A datagram that DecodeCommandSentence does not take is
/// dropped before anything is copied, with a "Command datagram dropped" Data
/// trace line; with dropLines, those lines are spaced out by it. Never throws.
void ParseCommandSentence(CFsmBase& control, const char* bytes, std::size_t length,
                          CLineThrottle* dropLines = nullptr);

/// "$THVSX,<number>," + "\n\r": a command without fields ("$THVSX,24,\n\r").
std::string BuildCommandSentence(int number);
/// "$THVSX,182," + status + "\n\r".
std::string BuildStatusSentence(const std::string& status);
/// "$THVSX,178,<directory>,<fileTemplate>,<interval>,<port>\n\r".
std::string BuildLoggingSentence(const std::string& directory, const std::string& fileTemplate,
                                 const std::string& interval, const std::string& port);
/// The status text of a "$THVSX,182,<status>\n\r" sentence ("ON", "OFF"), or
/// empty for any other sentence.
std::string StatusOfSentence(const std::string& sentence);
