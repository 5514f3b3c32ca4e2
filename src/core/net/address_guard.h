// The public-address guard: which IP addresses a request may reach when the user has asked
// for public addresses only (no private, loopback, link-local, multicast or reserved ranges),
// and the check made on every connection, after the name lookup, so no second lookup and no
// redirect can lead around it.
//
// Example:
//   if (Status s = net::check_ip_address("10.1.2.3"); !s) log(s.error());
//       // "Private IP range 10.0.0.0/8 is not allowed"
//   request.check_address = net::check_connection;
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::net {

/// Success when the IPv4 address may be used; otherwise the refusal, e.g.
/// "Loopback IP range 127.0.0.0/8 is not allowed".
Status check_ipv4(const std::array<uint8_t, 4>& a);
/// Success when the IPv6 address (eight 16-bit groups) may be used; otherwise the refusal.
/// Addresses that embed an IPv4 address (mapped, compatible, Teredo, 6to4) are judged by it.
Status check_ipv6(const std::array<uint16_t, 8>& g);
/// The same for an address in text form (dotted IPv4, or IPv6 without brackets); text that is
/// neither is refused.
Status check_ip_address(std::string_view address);

/// Checks one address that `host` was found at. A refused one is logged ("[HTTP] BLOCKED: ...")
/// and refused with "Hostname '{host}' resolves to restricted IP address {address}: {why}".
Status check_resolved_address(std::string_view host, std::string_view address);

/// The guard for `Request::check_address`: the numeric address about to be connected to, and
/// the URL being fetched at that moment (whose host names the refusal).
Status check_connection(const std::string& address, const std::string& url);

/// The numeric text of an IPv4 or IPv6 socket address ("10.0.0.1", "::1"); empty for any other
/// family.
std::string address_text(const sockaddr& address);

}  // namespace quorvel::net
