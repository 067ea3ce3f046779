#pragma once
// The network adapters a multicast group is joined on.

#include <string>
#include <vector>

class CAdapterList {
public:
    /// The first IPv4 address of each interface that is up and of Ethernet
    /// type (ARPHRD_ETHER), as dotted text; "0.0.0.0" is skipped.
    static std::vector<std::string> EthernetIPv4Addresses();
};
