/*
 * Lists one IPv4 address for each up Ethernet interface, in the order getifaddrs reports them.
 * Each address entry is mapped to its base interface name, and the interface's hardware type is
 * asked once and cached. The first usable non-zero address of an Ethernet interface is taken and
 * its later ones are skipped. The interface list and the probe socket are released on every
 * return.
 */
#include "CAdapterList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace {

/// Address labels ("eth0:1") belong to their interface ("eth0").
std::string BaseInterfaceName(const char* name)
{
    std::string base(name);
    const std::size_t colon = base.find(':');
    if (colon != std::string::npos)
        base.resize(colon);
    return base;
}

/// True when the interface's hardware type is Ethernet. Asks the kernel
/// (SIOCGIFHWADDR); falls back to /sys/class/net/<if>/type.
bool IsEthernet(int probeSocket, const std::string& name)
{
    // The name must leave room for the terminating NUL that the memset leaves in ifr_name. A
    // longer name goes straight to sysfs, as does a failed ioctl or a missing probe socket.
    if (probeSocket >= 0 && name.size() < IFNAMSIZ) {
        struct ifreq request;
        std::memset(&request, 0, sizeof request);
        std::memcpy(request.ifr_name, name.c_str(), name.size());
        if (::ioctl(probeSocket, SIOCGIFHWADDR, &request) == 0)
            return request.ifr_hwaddr.sa_family == ARPHRD_ETHER;
    }
    std::ifstream typeFile("/sys/class/net/" + name + "/type");
    int type = -1;
    // A missing or unreadable type file leaves type at -1, so the interface counts as not
    // Ethernet.
    return (typeFile >> type) && type == ARPHRD_ETHER;
}

/// A datagram socket for interface queries, closed on every way out.
class CProbeSocket {
public:
    // When socket creation fails, m_fd is -1 and IsEthernet falls back to sysfs for every
    // interface.
    CProbeSocket() : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CProbeSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CProbeSocket(const CProbeSocket&) = delete;
    CProbeSocket& operator=(const CProbeSocket&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

std::vector<std::string> CAdapterList::EthernetIPv4Addresses()
{
    std::vector<std::string> addresses;
    struct ifaddrs* list = nullptr;
    // A failed getifaddrs yields an empty list, not an error.
    if (::getifaddrs(&list) != 0)
        return addresses;
    std::unique_ptr<struct ifaddrs, void (*)(struct ifaddrs*)> owner(list, ::freeifaddrs);

    const CProbeSocket probe;
    std::map<std::string, bool> ethernet;   // type per interface, asked once
    std::set<std::string> done;             // interfaces that gave their address

    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_name == nullptr)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0)
            continue;
        const std::string name = BaseInterfaceName(entry->ifa_name);
        if (done.count(name) != 0)
            continue;
        auto known = ethernet.find(name);
        // The cache is keyed by base name, so "eth0" and "eth0:1" share one query.
        if (known == ethernet.end())
            known = ethernet.emplace(name, IsEthernet(probe.Get(), name)).first;
        if (!known->second)
            continue;
        // 0.0.0.0 stands for "no address"; the interface's next one counts.
        const auto* address = reinterpret_cast<const struct sockaddr_in*>(entry->ifa_addr);
        if (address->sin_addr.s_addr == htonl(INADDR_ANY))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        // Only a successful conversion marks the interface done, so a later address of the same
        // interface can still count.
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
            done.insert(name);
        }
    }
    return addresses;
}
