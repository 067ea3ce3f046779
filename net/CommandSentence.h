#pragma once
// Command sentences: "$THVSX,<number>[,field...]\n\r" over UDP. Received
// sentences become CVSXSignal 50000 + number carrying the whole datagram;
// status sentences are built here and sent by UDP to a text destination.
// Thread affinity: every function is stateless and may be called from any
// thread (the parser runs on the I/O thread, the senders on the dispatch thread).

#include <boost/asio/ip/udp.hpp>

#include <cstddef>
#include <string>
#include <vector>

class CFsmBase;
class CLineThrottle;
class CVSXSignal;

/// Start marker of every sentence.
constexpr const char* kSentenceMarker = "$THVSX";
/// Line feed then carriage return.
constexpr const char* kSentenceTerminator = "\n\r";
/// Longest command datagram taken; the controller's sentences are far shorter.
constexpr std::size_t kLongestCommand = 1024;

/// Decimal text to int the way std::stoi does it (leading white space, optional
/// sign, stops at the first non-digit). Returns false and sets `error` to
/// "invalid stoi argument" or "stoi argument out of range" on failure.
bool ConvertDecimal(const std::string& text, int& value, std::string& error);

/// Turns one command-port datagram into signal 50000 + sentence number with a
/// copy of the datagram as payload and posts it to the back of control's
/// external queue. A datagram over kLongestCommand bytes is dropped before
/// anything is copied. A datagram without the "$THVSX" marker, without a
/// usable number, or whose signal would be one the machine posts to itself
/// (2002, 2031, 6101, 6102, 6103, and the engine's -1 and -2) is dropped with
/// one Data trace line; with dropLines, those lines are spaced out by it.
/// Never throws.
void ParseCommandSentence(CFsmBase& control, const char* bytes, std::size_t length,
                          CLineThrottle* dropLines = nullptr);

/// Writes the Data trace line of one refused datagram through `throttle`
/// (null: every line): nothing while it holds the line back, else the line
/// with the number of datagrams it stands for when that is more than one.
void ThrottledTraceData(CFsmBase& control, CLineThrottle* throttle, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/// The last line of a throttle at shutdown: "<kind>: N datagrams since the
/// last line", when it holds any back.
void TraceHeldLines(CFsmBase& control, CLineThrottle& throttle, const char* kind);

/// "$THVSX,182," + status + "\n\r".
std::string BuildStatusSentence(const std::string& status);

/// "$THVSX,178,<directory>,<fileTemplate>,<interval>,<port>\n\r".
std::string BuildLoggingSentence(const std::string& directory, const std::string& fileTemplate,
                                 const std::string& interval, const std::string& port);

/// Sends the signal's payload as one datagram to "host:port"; a signal without
/// payload sends nothing. A failed send is dropped silently.
void SendSentence(const CVSXSignal* signal, const std::string& destination);
/// The same to an endpoint parsed beforehand (ParseDestination).
void SendSentence(const CVSXSignal* signal, const boost::asio::ip::udp::endpoint& destination);

/// One datagram on a private socket. port 0: destination is "host:port";
/// otherwise destination is the host alone. True when the datagram was handed
/// to the network; false for a malformed destination or a failed open/send.
bool SendUdpDatagram(const std::string& message, const std::string& destination, int port);
/// The same to an endpoint parsed beforehand.
bool SendUdpDatagram(const std::string& message, const boost::asio::ip::udp::endpoint& destination);

/// Destination text to endpoint, as SendUdpDatagram reads it (port 0:
/// "host:port", else the host alone). False for a malformed destination or
/// a port outside 1 to 65535.
bool ParseDestination(const std::string& destination, int port, boost::asio::ip::udp::endpoint& endpoint);

/// Splits a destination or address text at every colon (empty parts kept).
std::vector<std::string> SplitColons(const std::string& text);
