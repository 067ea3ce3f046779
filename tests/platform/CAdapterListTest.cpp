#include "CAdapterList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace {

TEST(CAdapterListTest, ListsNoLoopbackNoZeroAndNoDuplicates)
{
    const std::vector<std::string> addresses = CAdapterList::EthernetIPv4Addresses();
    std::set<std::string> seen;
    for (const std::string& address : addresses) {
        struct in_addr parsed;
        EXPECT_EQ(1, ::inet_pton(AF_INET, address.c_str(), &parsed)) << address;
        EXPECT_NE("0.0.0.0", address);
        EXPECT_NE(127u, ntohl(parsed.s_addr) >> 24) << address << " is a loopback address";
        EXPECT_TRUE(seen.insert(address).second) << address << " listed twice";
    }
}

bool WriteAll(int fd, const std::string& text)
{
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool WriteIdMap(const char* file, const std::string& line)
{
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, line);
    ::close(fd);
    return ok;
}

/// Runs in a forked child: enters a new network namespace (as root, or as
/// root of a new user namespace), builds interfaces with `ip` and reports
/// the adapter list, or "SKIP:" and a reason.
std::string ListInPrivateNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0) {
        const std::string uid = std::to_string(::getuid());
        const std::string gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return "SKIP:no network namespace available";
        WriteIdMap("/proc/self/setgroups", "deny");
        if (!WriteIdMap("/proc/self/uid_map", "0 " + uid + " 1") || !WriteIdMap("/proc/self/gid_map", "0 " + gid + " 1"))
            return "SKIP:cannot map the user namespace";
    }
    // dv0: Ethernet, up, two addresses and a labelled alias; dv1: Ethernet,
    // down; dt0: up but not Ethernet; lo: up, loopback; dv2/dv3: up, no IPv4.
    const char* script =
        "ip link set lo up"
        " && ip link add dv0 type veth peer name dv1"
        " && ip addr add 10.200.0.1/24 dev dv0"
        " && ip addr add 10.200.0.9/24 dev dv0"
        " && ip addr add 10.200.2.1/24 dev dv0 label dv0:1"
        " && ip addr add 10.200.1.1/24 dev dv1"
        " && ip link set dv0 up"
        " && ip link add dv2 type veth peer name dv3"
        " && ip link set dv2 up && ip link set dv3 up"
        " && ip tuntap add dt0 mode tun"
        " && ip addr add 10.201.0.1/24 dev dt0"
        " && ip link set dt0 up";
    const std::string command = std::string("( ") + script + " ) >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return "SKIP:cannot create test interfaces with ip";
    std::string result;
    for (const std::string& address : CAdapterList::EthernetIPv4Addresses())
        result += address + ";";
    return result;
}

TEST(CAdapterListTest, FirstAddressOfEachUpEthernetInterface)
{
    std::string report;
    ASSERT_TRUE(dadutest::ReportFromChild(ListInPrivateNamespace, report)) << report;
    if (report.rfind("SKIP:", 0) == 0)
        GTEST_SKIP() << report.substr(5);
    EXPECT_EQ("10.200.0.1;", report);
}

}  // namespace
