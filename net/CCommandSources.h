#pragma once
// Which hosts may send command sentences: loopback (127.0.0.0/8) always, as
// the controller runs on the logger's host; further IPv4 addresses and
// networks from the environment variable DADU_COMMAND_SOURCES
// ("192.0.2.10,198.51.100.0/24") for a controller elsewhere.
// Thread affinity: built once on the start-up thread, then only read (from the
// I/O thread); a const object may be shared.

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

class CCommandSources {
public:
    /// Name of the environment variable with the further sources.
    static constexpr const char* kVariable = "DADU_COMMAND_SOURCES";

    /// Loopback only.
    CCommandSources();

    /// Loopback and the comma-separated addresses and networks of `list`.
    /// Each entry that is not an IPv4 address or "address/bits" (bits 0-32)
    /// is left out and named in `rejected`.
    static CCommandSources Parse(const std::string& list, std::vector<std::string>& rejected);

    /// Parse of DADU_COMMAND_SOURCES; one stderr line for each rejected entry.
    static CCommandSources FromEnvironment();

    /// True for loopback and for every address inside an allowed network.
    bool Allows(const boost::asio::ip::address& source) const;

private:
    struct SNetwork {
        uint32_t address;
        uint32_t mask;
    };
    std::vector<SNetwork> m_networks;
};
