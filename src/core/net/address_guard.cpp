#include "core/net/address_guard.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include "core/log.h"
#include "core/net/url.h"

namespace quorvel::net {

Status check_ipv4(const std::array<uint8_t, 4>& a) {
    if (a[0] == 0) return fail("Reserved IP range 0.0.0.0/8 is not allowed");
    if (a[0] == 10) return fail("Private IP range 10.0.0.0/8 is not allowed");
    if (a[0] == 127) return fail("Loopback IP range 127.0.0.0/8 is not allowed");
    if (a[0] == 169 && a[1] == 254)
        return fail("Link-local IP range 169.254.0.0/16 is not allowed");
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31)
        return fail("Private IP range 172.16.0.0/12 is not allowed");
    if (a[0] == 192 && a[1] == 168) return fail("Private IP range 192.168.0.0/16 is not allowed");
    if (a[0] >= 224 && a[0] <= 239) return fail("Multicast IP range 224.0.0.0/4 is not allowed");
    if (a[0] >= 240) return fail("Reserved IP range 240.0.0.0/4 is not allowed");
    return {};
}

Status check_ipv6(const std::array<uint16_t, 8>& g) {
    const auto v4 = [](uint16_t hi, uint16_t lo) {
        return std::array<uint8_t, 4>{
            static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi & 0xFF),
            static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo & 0xFF)};
    };
    const bool first_five_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
    if (first_five_zero && g[5] == 0 && g[6] == 0 && g[7] == 0)
        return fail("IPv6 unspecified address :: is not allowed");
    if (first_five_zero && g[5] == 0 && g[6] == 0 && g[7] == 1)
        return fail("IPv6 loopback address ::1 is not allowed");
    if ((g[0] & 0xffc0) == 0xfe80) return fail("IPv6 link-local address fe80::/10 is not allowed");
    if ((g[0] & 0xfe00) == 0xfc00) return fail("IPv6 unique local address fc00::/7 is not allowed");
    if ((g[0] & 0xff00) == 0xff00) return fail("IPv6 multicast address ff00::/8 is not allowed");
    if (g[0] == 0x2001 && g[1] == 0x0db8)
        return fail("IPv6 documentation address 2001:db8::/32 is not allowed");
    // An address that embeds a refused IPv4 address is refused, with both reasons.
    if (first_five_zero && g[5] == 0xffff) {
        if (Status s = check_ipv4(v4(g[6], g[7])); !s)
            return fail("IPv4-mapped IPv6 address contains restricted IPv4: " + s.error());
    }
    if (first_five_zero && g[5] == 0 && (g[6] != 0 || g[7] != 0)) {
        if (Status s = check_ipv4(v4(g[6], g[7])); !s)
            return fail("IPv4-compatible IPv6 address contains restricted IPv4: " + s.error());
    }
    if (g[0] == 0x2001 && g[1] == 0) {
        if (Status s = check_ipv4(v4(g[2], g[3])); !s)
            return fail("Teredo address contains restricted server IPv4: " + s.error());
        const auto client = v4(static_cast<uint16_t>(~g[6]), static_cast<uint16_t>(~g[7]));
        if (Status s = check_ipv4(client); !s)
            return fail("Teredo address contains restricted client IPv4: " + s.error());
    }
    if (g[0] == 0x2002) {
        if (Status s = check_ipv4(v4(g[1], g[2])); !s)
            return fail("6to4 address contains restricted IPv4: " + s.error());
    }
    if ((g[0] & 0xffc0) == 0xfec0)
        return fail("IPv6 site-local address fec0::/10 is not allowed (deprecated)");
    if (g[0] == 0x0100 && g[1] == 0 && g[2] == 0 && g[3] == 0)
        return fail("IPv6 discard prefix 100::/64 is not allowed");
    if (g[0] == 0x2001 && (g[1] & 0xfff0) == 0x0010)
        return fail("IPv6 ORCHID address 2001:10::/28 is not allowed");
    if (g[0] == 0x2001 && (g[1] & 0xfff0) == 0x0020)
        return fail("IPv6 ORCHIDv2 address 2001:20::/28 is not allowed");
    return {};
}

Status check_ip_address(std::string_view address) {
    if (auto v4 = parse_ipv4_text(address)) return check_ipv4(*v4);
    if (auto v6 = parse_ipv6_text(address)) return check_ipv6(*v6);
    return fail(fmt::format("{} is not an IP address", address));
}

Status check_resolved_address(std::string_view host, std::string_view address) {
    Status allowed = check_ip_address(address);
    if (allowed) return {};
    log_err("[HTTP] BLOCKED: Hostname {} resolves to private/restricted IP {}", host, address);
    return fail(fmt::format("Hostname '{}' resolves to restricted IP address {}: {}", host, address,
                            allowed.error()));
}

Status check_connection(const std::string& address, const std::string& url) {
    auto parsed = parse_url(url);
    return check_resolved_address(parsed && parsed->host ? parsed->host->text : url, address);
}

}  // namespace quorvel::net
