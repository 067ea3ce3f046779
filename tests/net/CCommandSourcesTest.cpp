// Which sources may command the logger: the allow list.

#include "CCommandSources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ip = boost::asio::ip;

TEST(CCommandSources, AllowListTable)
{
    std::vector<std::string> rejected;
    // Parse trims spaces around each entry and skips empty ones without reporting them. A word, a
    // prefix above 32, a slash without a length and an octet above 255 go to `rejected`, in the
    // order they were written.
    const CCommandSources sources =
        CCommandSources::Parse(" 192.0.2.10 ,198.51.100.0/24,,bogus,10.0.0.0/33,10.1.2.3/,300.1.1.1", rejected);
    EXPECT_EQ(rejected, (std::vector<std::string>{"bogus", "10.0.0.0/33", "10.1.2.3/", "300.1.1.1"}));
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},       {"127.0.0.2", true},      {"127.255.255.254", true},
        {"192.0.2.10", true},      {"192.0.2.11", false},    {"198.51.100.0", true},
        {"198.51.100.255", true},  {"198.51.101.1", false},  {"10.0.0.1", false},
        {"0.0.0.0", false},        {"::1", true},            {"::ffff:127.0.0.3", true},
        {"::ffff:192.0.2.10", true}, {"2001:db8::1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sources.Allows(ip::make_address(c.address)), c.allowed) << c.address;

    std::vector<std::string> none;
    // An empty list rejects nothing and allows loopback alone.
    const CCommandSources loopbackOnly = CCommandSources::Parse("", none);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(loopbackOnly.Allows(ip::make_address("127.0.0.1")));
    EXPECT_FALSE(loopbackOnly.Allows(ip::make_address("192.0.2.10")));
    // A default-built set behaves like an empty list.
    EXPECT_TRUE(CCommandSources().Allows(ip::make_address("127.1.2.3")));
    EXPECT_FALSE(CCommandSources().Allows(ip::make_address("10.200.0.2")));
}

}  // namespace
