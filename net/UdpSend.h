#pragma once
// Sending a sentence: one UDP datagram on a private socket to a text
// destination ("host:port") or to an endpoint parsed beforehand.
// Thread affinity: stateless; any thread (the logger sends from its
// dispatch thread).

#include <boost/asio/ip/udp.hpp>

#include <string>
#include <vector>

class CVSXSignal;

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
[[nodiscard]] bool ParseDestination(const std::string& destination, int port, boost::asio::ip::udp::endpoint& endpoint);

/// Splits a destination or address text at every colon (empty parts kept).
std::vector<std::string> SplitColons(const std::string& text);
