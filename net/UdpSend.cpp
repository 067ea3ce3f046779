/*
 * Parses text destinations into UDP endpoints and sends single datagrams, each on a socket opened
 * for that one send. The text forms go through ParseDestination, which uses SplitColons and
 * ConvertDecimal, and then call the endpoint forms, so the parsing rules live in one place.
 * SendSentence only takes the payload out of a signal first. No state is kept between calls.
 */
#include "UdpSend.h"

#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "UdpPort.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

void SendSentence(const CVSXSignal* signal, const std::string& destination)
{
    boost::asio::ip::udp::endpoint endpoint;
    // Port 0 makes ParseDestination read the port from the text, so a destination without ":port"
    // sends nothing.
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
        // The range check makes this cast exact: 70000 would otherwise become port 4464.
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
        // A fresh io_context and socket for each call. The protocol follows the endpoint, so IPv4
        // and IPv6 destinations both work. A close error is ignored: the result reflects only the
        // open and the send.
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
    // At least one part is always returned: "" gives [""], and "a::b" gives ["a", "", "b"].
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

