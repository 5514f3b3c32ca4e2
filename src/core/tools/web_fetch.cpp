#include "core/tools/web_fetch.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

#include "core/log.h"
#include "core/net/http.h"
#include "core/text/charset.h"
#include "core/text/utf8.h"
#include "core/tools/dispatch.h"
#include "core/tools/url.h"

namespace quorvel {
namespace {

// Bodies beyond this are not read further: a page cannot exhaust memory in its 10 seconds.
constexpr size_t MAX_BODY_BYTES = 64u << 20;

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

std::string address_text(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                  sizeof text);
    return text;
}

std::string restricted_message(std::string_view host, std::string_view address,
                               std::string_view why) {
    return fmt::format("Hostname '{}' resolves to restricted IP address {}: {}", host, address,
                       why);
}

bool visible_ascii(std::string_view s) {
    for (char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

}  // namespace

std::optional<std::string> check_ipv4(const std::array<uint8_t, 4>& a) {
    if (a[0] == 0) return "Reserved IP range 0.0.0.0/8 is not allowed";
    if (a[0] == 10) return "Private IP range 10.0.0.0/8 is not allowed";
    if (a[0] == 127) return "Loopback IP range 127.0.0.0/8 is not allowed";
    if (a[0] == 169 && a[1] == 254) return "Link-local IP range 169.254.0.0/16 is not allowed";
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31)
        return "Private IP range 172.16.0.0/12 is not allowed";
    if (a[0] == 192 && a[1] == 168) return "Private IP range 192.168.0.0/16 is not allowed";
    if (a[0] >= 224 && a[0] <= 239) return "Multicast IP range 224.0.0.0/4 is not allowed";
    if (a[0] >= 240) return "Reserved IP range 240.0.0.0/4 is not allowed";
    return std::nullopt;
}

std::optional<std::string> check_ipv6(const std::array<uint16_t, 8>& g) {
    const auto v4 = [](uint16_t hi, uint16_t lo) {
        return std::array<uint8_t, 4>{
            static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi & 0xFF),
            static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo & 0xFF)};
    };
    const bool first_five_zero = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0;
    if (first_five_zero && g[5] == 0 && g[6] == 0 && g[7] == 0)
        return "IPv6 unspecified address :: is not allowed";
    if (first_five_zero && g[5] == 0 && g[6] == 0 && g[7] == 1)
        return "IPv6 loopback address ::1 is not allowed";
    if ((g[0] & 0xffc0) == 0xfe80) return "IPv6 link-local address fe80::/10 is not allowed";
    if ((g[0] & 0xfe00) == 0xfc00) return "IPv6 unique local address fc00::/7 is not allowed";
    if ((g[0] & 0xff00) == 0xff00) return "IPv6 multicast address ff00::/8 is not allowed";
    if (g[0] == 0x2001 && g[1] == 0x0db8)
        return "IPv6 documentation address 2001:db8::/32 is not allowed";
    if (first_five_zero && g[5] == 0xffff) {
        if (auto why = check_ipv4(v4(g[6], g[7])))
            return "IPv4-mapped IPv6 address contains restricted IPv4: " + *why;
    }
    if (first_five_zero && g[5] == 0 && (g[6] != 0 || g[7] != 0)) {
        if (auto why = check_ipv4(v4(g[6], g[7])))
            return "IPv4-compatible IPv6 address contains restricted IPv4: " + *why;
    }
    if (g[0] == 0x2001 && g[1] == 0) {
        if (auto why = check_ipv4(v4(g[2], g[3])))
            return "Teredo address contains restricted server IPv4: " + *why;
        if (auto why = check_ipv4(v4(static_cast<uint16_t>(~g[6]), static_cast<uint16_t>(~g[7]))))
            return "Teredo address contains restricted client IPv4: " + *why;
    }
    if (g[0] == 0x2002) {
        if (auto why = check_ipv4(v4(g[1], g[2])))
            return "6to4 address contains restricted IPv4: " + *why;
    }
    if ((g[0] & 0xffc0) == 0xfec0)
        return "IPv6 site-local address fec0::/10 is not allowed (deprecated)";
    if (g[0] == 0x0100 && g[1] == 0 && g[2] == 0 && g[3] == 0)
        return "IPv6 discard prefix 100::/64 is not allowed";
    if (g[0] == 0x2001 && (g[1] & 0xfff0) == 0x0010)
        return "IPv6 ORCHID address 2001:10::/28 is not allowed";
    if (g[0] == 0x2001 && (g[1] & 0xfff0) == 0x0020)
        return "IPv6 ORCHIDv2 address 2001:20::/28 is not allowed";
    return std::nullopt;
}

std::optional<std::string> check_ip_address(std::string_view address) {
    if (auto v4 = parse_ipv4_text(address)) return check_ipv4(*v4);
    if (auto v6 = parse_ipv6_text(address)) return check_ipv6(*v6);
    return fmt::format("{} is not an IP address", address);
}

Status validate_url(std::string_view text, bool restrict_to_public_ips) {
    auto url = parse_url(text);
    if (!url) return fail(fmt::format("Invalid URL: {}", url.error()));
    if (url->scheme != "http" && url->scheme != "https")
        return fail(fmt::format("Unsupported URL scheme: {}", url->scheme));
    if (!restrict_to_public_ips) return {};
    if (!url->host || url->host->text.empty()) return fail("URL has no hostname");
    const std::string host = url->host->text;
    if (parse_ipv4_text(host) || parse_ipv6_text(host)) {
        if (auto why = check_ip_address(host)) return fail(*why);
        return {};
    }
    log_err("[HTTP] Resolving hostname: {}", host);
    // A bracketed IPv6 literal is looked up too; the resolver turns it into its address.
    std::string node = host;
    if (node.size() > 2 && node.front() == '[' && node.back() == ']')
        node = node.substr(1, node.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (int rc = getaddrinfo(node.c_str(), "80", &hints, &raw); rc != 0)
        return fail(fmt::format("Failed to resolve hostname '{}': {}", host, gai_strerror(rc)));
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    std::vector<std::string> addresses;
    for (addrinfo* a = raw; a; a = a->ai_next) addresses.push_back(address_text(a->ai_addr));
    if (addresses.empty())
        return fail(fmt::format("Hostname '{}' did not resolve to any IP addresses", host));
    log_err("[HTTP] Hostname {} resolved to: [{}]", host, fmt::join(addresses, ", "));
    for (const std::string& address : addresses) {
        if (auto why = check_ip_address(address)) {
            log_err("[HTTP] BLOCKED: Hostname {} resolves to private/restricted IP {}", host,
                    address);
            return fail(restricted_message(host, address, *why));
        }
    }
    log_err("[HTTP] All resolved IPs for {} are public", host);
    return {};
}

Result<nlohmann::json> fetch_url(std::string_view url, int limit_seconds,
                                 bool restrict_to_public_ips) {
    net::Request request;
    request.url = std::string(url);
    request.user_agent = std::string(FETCH_USER_AGENT);
    request.max_redirects = 10;
    request.limits.connect = std::chrono::seconds(limit_seconds);
    request.limits.headers = std::chrono::seconds(limit_seconds);
    request.limits.body = std::chrono::seconds(limit_seconds);
    if (restrict_to_public_ips) {
        // The address actually connected to is what counts: a second lookup or a redirect
        // cannot lead anywhere the guard would refuse.
        request.use_proxy = false;
        request.check_address = [](const std::string& address,
                                   const std::string& current) -> Status {
            auto why = check_ip_address(address);
            if (!why) return {};
            auto parsed = parse_url(current);
            const std::string host = parsed && parsed->host ? parsed->host->text : current;
            log_err("[HTTP] BLOCKED: Hostname {} resolves to private/restricted IP {}", host,
                    address);
            return fail(restricted_message(host, address, *why));
        };
    }

    net::ResponseHead head;
    std::string body;
    bool capped = false;
    const auto failure = net::perform(
        request,
        [&](const net::ResponseHead& h) {
            head = h;
            return true;
        },
        [&](std::string_view piece) {
            const size_t room = MAX_BODY_BYTES - body.size();
            body.append(piece.substr(0, room));
            if (piece.size() > room) capped = true;
            return !capped;
        });
    if (failure && !(failure->kind == net::FailureKind::Stopped && capped)) {
        using K = net::FailureKind;
        if (failure->head_seen)
            return fail(fmt::format("Failed to read response: {}", failure->message));
        switch (failure->kind) {
            case K::ConnectTimeout:
            case K::HeadersTimeout:
            case K::Silence:
                return fail(fmt::format("Request timed out after {} seconds", limit_seconds));
            case K::Connect:
                return fail("Could not connect to the server");
            case K::Refused:
                return fail(failure->message);
            case K::BadRedirect:
                return fail(
                    "HTTP request failed: redirect to a scheme other than http or https refused");
            default:
                return fail(fmt::format("HTTP request failed: {}", failure->message));
        }
    }

    const std::string content_type_header = head.header("content-type");
    const bool has_type = !content_type_header.empty() && visible_ascii(content_type_header);
    std::string text = decode_to_utf8(body, charset_of(content_type_header));
    const size_t length = text.size();
    const bool truncated = length > FETCH_CONTENT_LIMIT;
    if (truncated) text = std::string(utf8_truncate(text, FETCH_CONTENT_LIMIT)) + "... (truncated)";
    const char* phrase = net::reason_phrase(head.status);
    return nlohmann::json{{"success", true},
                          {"url", std::string(url)},
                          {"final_url", head.url},
                          {"status", head.status},
                          {"status_text", phrase ? phrase : ""},
                          {"content_type", has_type ? content_type_header : "text/plain"},
                          {"content", std::move(text)},
                          {"content_length", length},
                          {"was_truncated", truncated}};
}

Result<nlohmann::json> http_get_tool(const nlohmann::json& args, bool restrict_to_public_ips) {
    auto url = required_text(args, "url");
    if (!url) return Error{url.error()};
    if (Status s = validate_url(*url, restrict_to_public_ips); !s) return Error{s.error()};
    log_err("[HTTP] Starting request to URL: {}", *url);
    std::optional<Result<nlohmann::json>> outcome;
    std::thread worker([&] {
        try {
            outcome.emplace(fetch_url(*url, 10, restrict_to_public_ips));
        } catch (...) {
            outcome.reset();
        }
    });
    worker.join();
    if (!outcome) return fail("HTTP request thread panicked");
    log_err("[HTTP] Request completed");
    return std::move(*outcome);
}

}  // namespace quorvel
