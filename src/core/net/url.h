// A WHATWG URL Standard parser: the basic URL parser (special and non-special schemes, IPv4 in
// all its number forms, IPv6, IDNA through UTS #46, percent-encoding) and the serializer.
//
// Example:
//   auto url = parse_url("HTTP://EXAMPLE.com:80/a/../b?q#f");
//   url->href() == "http://example.com/b?q#f"; url->hostname() == "example.com"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::net {

/// A parsed host and its serialized text.
struct UrlHost {
    enum class Kind { Domain, IPv4, IPv6, Opaque, Empty };
    Kind kind = Kind::Empty;
    std::string text;  ///< as serialized: "example.com", "10.0.0.1", "[::1]", ""
};

struct Url {
    std::string scheme;  ///< lower case, without ":"
    std::string username;
    std::string password;
    std::optional<UrlHost> host;
    std::optional<uint16_t> port;  ///< absent for the scheme's default port
    bool has_opaque_path = false;
    std::string opaque_path;        ///< when has_opaque_path
    std::vector<std::string> path;  ///< segments otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;
    std::string origin() const;
    std::string protocol() const { return scheme + ":"; }
    std::string hostname() const { return host ? host->text : ""; }
    std::string host_and_port() const;
    std::string port_text() const { return port ? std::to_string(*port) : ""; }
    std::string pathname() const;
    std::string search() const { return query && !query->empty() ? "?" + *query : ""; }
    std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }
};

/// Parses `input` (UTF-8), relative to `base` when given. Failures carry a short reason:
/// "empty host", "invalid port number", "invalid IPv4 address", "relative URL without a base"...
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

/// Parses a whole text as a dotted IPv4 address in standard form ("10.0.0.1").
std::optional<std::array<uint8_t, 4>> parse_ipv4_text(std::string_view text);
/// Parses a whole text as an IPv6 address without brackets ("::1", "::ffff:10.0.0.1").
std::optional<std::array<uint16_t, 8>> parse_ipv6_text(std::string_view text);

}  // namespace quorvel::net
