/*
 * Decides which IPv4 sources may send commands. Parse splits a comma list into entries,
 * ParseNetwork turns each entry into an address with its host bits cleared plus a prefix mask, and
 * Allows tests a source against every stored pair. Each object starts from the default
 * constructor's loopback network, so parsed entries only add to it.
 */
#include "CCommandSources.h"

#include <boost/algorithm/string/trim.hpp>

#include <cstdlib>
#include <iostream>

namespace {

uint32_t MaskOf(unsigned bits)
{
    // Zero bits is handled on its own because shifting a 32-bit value by 32 is undefined; 24 bits
    // gives 0xFFFFFF00.
    return bits == 0 ? 0u : ~uint32_t{0} << (32 - bits);
}

/// "a.b.c.d" or "a.b.c.d/bits"; false when the text is neither.
bool ParseNetwork(const std::string& text, uint32_t& address, uint32_t& mask)
{
    const std::string::size_type slash = text.find('/');
    unsigned bits = 32;
    if (slash != std::string::npos) {
        const std::string bitsText = text.substr(slash + 1);
        // At most two digits keep std::stoul in range and free of exceptions; "033", or a slash
        // with nothing after it, is refused.
        if (bitsText.empty() || bitsText.size() > 2 ||
            bitsText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        bits = static_cast<unsigned>(std::stoul(bitsText));
        if (bits > 32)
            return false;
    }
    boost::system::error_code ec;
    const boost::asio::ip::address_v4 parsed = boost::asio::ip::make_address_v4(text.substr(0, slash), ec);
    if (ec)
        return false;
    mask = MaskOf(bits);
    address = parsed.to_uint() & mask;
    return true;
}

}  // namespace

CCommandSources::CCommandSources() : m_networks{{0x7f000000u, MaskOf(8)}} {}

CCommandSources CCommandSources::Parse(const std::string& list, std::vector<std::string>& rejected)
{
    CCommandSources sources;
    std::string::size_type start = 0;
    // The <= lets the empty text after a trailing comma be looked at; blank entries such as the
    // middle of "a, ,b" are skipped, not rejected.
    while (start <= list.size()) {
        std::string::size_type comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string entry = boost::algorithm::trim_copy(list.substr(start, comma - start));
        if (!entry.empty()) {
            SNetwork network{};
            if (ParseNetwork(entry, network.address, network.mask))
                sources.m_networks.push_back(network);
            else
                rejected.push_back(entry);
        }
        start = comma + 1;
    }
    return sources;
}

CCommandSources CCommandSources::FromEnvironment()
{
    const char* value = std::getenv(kVariable);
    if (value == nullptr)
        return CCommandSources();
    std::vector<std::string> rejected;
    CCommandSources sources = Parse(value, rejected);
    for (const std::string& entry : rejected)
        std::cerr << "DADUdazav: " << kVariable << ": \"" << entry
                  << "\" is not an IPv4 address or network; left out\n";
    return sources;
}

bool CCommandSources::Allows(const boost::asio::ip::address& source) const
{
    boost::asio::ip::address_v4 v4;
    if (source.is_v4()) {
        v4 = source.to_v4();
    } else if (source.to_v6().is_v4_mapped()) {
        v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, source.to_v6());
    } else {
        return source.is_loopback();
    }
    const uint32_t address = v4.to_uint();
    for (const SNetwork& network : m_networks) {
        if ((address & network.mask) == network.address)
            return true;
    }
    return false;
}
