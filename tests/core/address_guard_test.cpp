// The public-address guard: the refusal tables for IPv4 and IPv6 addresses, the check of a
// resolved address, and the socket-address text.
#include "core/net/address_guard.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cctype>

namespace quorvel::net {
namespace {

// One row of the address tables: the text given to check_ip_address and the exact refusal message
// expected for it, where nullptr means the address must pass.
struct AddressCase {
    const char* address;
    const char* refusal;  // nullptr: allowed
};

// Googletest finds this overload by argument-dependent lookup when it prints a parameter, so a
// failing row is reported by its address text instead of the raw bytes of the struct.
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.address;
}

// "Refused_127_0_0_1", "Allowed_2606_4700__1111".
std::string case_name(const testing::TestParamInfo<AddressCase>& info) {
    std::string name = info.param.refusal ? "Refused_" : "Allowed_";
    // Each character is cast to unsigned char before isalnum, since passing a negative char other
    // than EOF to it is undefined.
    for (const char* p = info.param.address; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class AddressTable : public testing::TestWithParam<AddressCase> {};

// For a refused row the whole message must match, and an address that passed is turned into
// "(allowed)" so that error() is only read from a failed status; for an allowed row the refusal
// text is printed if the check fails.
TEST_P(AddressTable, RefusesExactlyTheRestrictedRanges) {
    const auto& c = GetParam();
    const Status result = check_ip_address(c.address);
    if (c.refusal)
        EXPECT_EQ(result.ok() ? "(allowed)" : result.error(), c.refusal);
    else
        EXPECT_TRUE(result.ok()) << result.error();
}

INSTANTIATE_TEST_SUITE_P(
    IPv4, AddressTable,
    testing::Values(AddressCase{"0.1.2.3", "Reserved IP range 0.0.0.0/8 is not allowed"},
                    AddressCase{"10.1.2.3", "Private IP range 10.0.0.0/8 is not allowed"},
                    AddressCase{"127.0.0.1", "Loopback IP range 127.0.0.0/8 is not allowed"},
                    AddressCase{"169.254.1.1", "Link-local IP range 169.254.0.0/16 is not allowed"},
                    AddressCase{"169.253.1.1", nullptr}, AddressCase{"172.15.0.1", nullptr},
                    AddressCase{"172.16.0.1", "Private IP range 172.16.0.0/12 is not allowed"},
                    AddressCase{"172.31.255.255", "Private IP range 172.16.0.0/12 is not allowed"},
                    AddressCase{"172.32.0.1", nullptr},
                    AddressCase{"192.168.0.1", "Private IP range 192.168.0.0/16 is not allowed"},
                    AddressCase{"192.169.0.1", nullptr},
                    AddressCase{"224.0.0.1", "Multicast IP range 224.0.0.0/4 is not allowed"},
                    AddressCase{"239.255.255.255", "Multicast IP range 224.0.0.0/4 is not allowed"},
                    AddressCase{"240.0.0.1", "Reserved IP range 240.0.0.0/4 is not allowed"},
                    AddressCase{"255.255.255.255", "Reserved IP range 240.0.0.0/4 is not allowed"},
                    AddressCase{"8.8.8.8", nullptr}, AddressCase{"203.0.113.2", nullptr}),
    case_name);

// The IPv6 rows test both ends of the /10 and /7 prefixes, and addresses that carry an IPv4
// address inside them (mapped, compatible, 6to4 and Teredo), whose messages name the embedded IPv4
// range; the Teredo rows tell the server field apart from the client field.
INSTANTIATE_TEST_SUITE_P(
    IPv6, AddressTable,
    testing::Values(
        AddressCase{"::", "IPv6 unspecified address :: is not allowed"},
        AddressCase{"::1", "IPv6 loopback address ::1 is not allowed"},
        AddressCase{"fe80::1", "IPv6 link-local address fe80::/10 is not allowed"},
        AddressCase{"febf::1", "IPv6 link-local address fe80::/10 is not allowed"},
        AddressCase{"fc00::1", "IPv6 unique local address fc00::/7 is not allowed"},
        AddressCase{"fdff::1", "IPv6 unique local address fc00::/7 is not allowed"},
        AddressCase{"ff02::1", "IPv6 multicast address ff00::/8 is not allowed"},
        AddressCase{"2001:db8::1", "IPv6 documentation address 2001:db8::/32 is not allowed"},
        AddressCase{"::ffff:192.168.1.1",
                    "IPv4-mapped IPv6 address contains restricted IPv4: Private IP range "
                    "192.168.0.0/16 is not allowed"},
        AddressCase{"::ffff:8.8.8.8", nullptr},
        AddressCase{"::10.0.0.1",
                    "IPv4-compatible IPv6 address contains restricted IPv4: Private IP range "
                    "10.0.0.0/8 is not allowed"},
        AddressCase{"2001:0:7f00:1::",
                    "Teredo address contains restricted server IPv4: Loopback IP range 127.0.0.0/8 "
                    "is not allowed"},
        AddressCase{"2001:0:808:808::f5ff:fffe",
                    "Teredo address contains restricted client IPv4: Private IP range 10.0.0.0/8 "
                    "is not allowed"},
        AddressCase{"2001:0:808:808::f7f7:f7f7", nullptr},
        AddressCase{"2002:c0a8:101::1",
                    "6to4 address contains restricted IPv4: Private IP range 192.168.0.0/16 is not "
                    "allowed"},
        AddressCase{"2002:808:808::1", nullptr},
        AddressCase{"fec0::1", "IPv6 site-local address fec0::/10 is not allowed (deprecated)"},
        AddressCase{"100::1", "IPv6 discard prefix 100::/64 is not allowed"},
        AddressCase{"100:0:0:1::1", nullptr},
        AddressCase{"2001:10::1", "IPv6 ORCHID address 2001:10::/28 is not allowed"},
        AddressCase{"2001:20::1", "IPv6 ORCHIDv2 address 2001:20::/28 is not allowed"},
        AddressCase{"2606:4700::1111", nullptr}),
    case_name);

// Only bare address text is accepted: an empty string, a host name, a bracketed address, an
// address with a port, a three-part IPv4 and an IPv6 with a zone suffix all get the same message,
// built from the input.
TEST(AddressGuard, NonAddressesAreRefused) {
    for (const char* text : {"", "localhost", "[::1]", "127.0.0.1:80", "1.2.3", "::1%lo"})
        EXPECT_EQ(check_ip_address(text).error(), std::string(text) + " is not an IP address");
}

// The refusal message quotes the host name, while stderr gets one unquoted BLOCKED line; the exact
// match on the captured log shows that the allowed lookup writes nothing.
TEST(AddressGuard, ResolvedAddressNamesTheHost) {
    testing::internal::CaptureStderr();
    const Status refused = check_resolved_address("intranet.example", "10.1.2.3");
    const Status allowed = check_resolved_address("example.org", "93.184.215.14");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.error(),
              "Hostname 'intranet.example' resolves to restricted IP address 10.1.2.3: Private IP "
              "range 10.0.0.0/8 is not allowed");
    EXPECT_TRUE(allowed.ok());
    EXPECT_EQ(log,
              "[HTTP] BLOCKED: Hostname intranet.example resolves to private/restricted IP "
              "10.1.2.3\n");
    // At connection time the host comes from the URL being fetched.
    testing::internal::CaptureStderr();
    // check_connection takes the host from the URL, so the message keeps the brackets of "[::1]"
    // even though the address itself is written bare.
    EXPECT_EQ(check_connection("::1", "http://[::1]:8080/x").error(),
              "Hostname '[::1]' resolves to restricted IP address ::1: IPv6 loopback address ::1 "
              "is not allowed");
    // The capture is ended and its text thrown away so that stderr is not left redirected when the
    // test ends.
    testing::internal::GetCapturedStderr();
}

// address_text picks the v4 or v6 field by the family stored in the generic sockaddr; a family
// that is neither, here AF_UNIX, gives an empty string.
TEST(AddressGuard, SocketAddressText) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.7", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::ff00:42:8329", &v6.sin6_addr);
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(address_text(reinterpret_cast<const sockaddr&>(v4)), "192.0.2.7");
    EXPECT_EQ(address_text(reinterpret_cast<const sockaddr&>(v6)), "2001:db8::ff00:42:8329");
    EXPECT_EQ(address_text(other), "");
}

}  // namespace
}  // namespace quorvel::net
