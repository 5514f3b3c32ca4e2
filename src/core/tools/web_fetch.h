// The web-fetch tool: one GET of a public page, with a guard that refuses private, loopback,
// link-local, multicast and reserved addresses when the restriction is on.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel {

inline constexpr std::string_view FETCH_USER_AGENT = "Quorvel-Desktop/0.1.0";
inline constexpr size_t FETCH_CONTENT_LIMIT = 1'048'576;

/// Why an IPv4 address may not be used, or nothing when it may.
std::optional<std::string> check_ipv4(const std::array<uint8_t, 4>& a);
/// Why an IPv6 address may not be used, or nothing when it may.
std::optional<std::string> check_ipv6(const std::array<uint16_t, 8>& g);
/// The same for an address in text form (dotted IPv4 or IPv6 without brackets); text that is
/// neither is refused.
std::optional<std::string> check_ip_address(std::string_view address);

/// Checks the URL before it is fetched: it must parse and be http or https; with the
/// restriction on, its host must be, or resolve only to, allowed addresses. Returns the
/// failure message.
Status validate_url(std::string_view url, bool restrict_to_public_ips);

/// Fetches the URL: 10 s (`limit_seconds`) to the response head, then as long again for the
/// body, at most 10 redirects. With the restriction on, the address of every connection
/// (redirects included) is checked before anything is sent. Returns the success object.
Result<nlohmann::json> fetch_url(std::string_view url, int limit_seconds,
                                 bool restrict_to_public_ips);

/// The whole tool: argument "url", validation, the fetch on a thread of its own, log lines.
Result<nlohmann::json> http_get_tool(const nlohmann::json& args, bool restrict_to_public_ips);

}  // namespace quorvel
