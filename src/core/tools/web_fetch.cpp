/*
 * Checks and performs the HTTP GET behind the web-fetch tool. http_get_tool reads the "url"
 * argument and passes it to validate_url. It then runs fetch_url on a separate thread and joins it
 * at once, turning any exception there into a failure message. validate_url parses the URL and
 * allows only http and https; with the public-address restriction it checks an IP literal
 * directly, or else every address the host name resolves to. fetch_url streams the body into
 * memory up to a cap, maps transport failures to messages, decodes the body to UTF-8 by the
 * Content-Type charset and cuts the text to FETCH_CONTENT_LIMIT bytes.
 */
#include "core/tools/web_fetch.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

#include "core/log.h"
#include "core/net/address_guard.h"
#include "core/net/http.h"
#include "core/net/url.h"
#include "core/text/charset.h"
#include "core/text/utf8.h"
#include "core/tools/dispatch.h"

namespace quorvel {
namespace {

// Bodies beyond this are not read further: a page cannot exhaust memory in its 10 seconds.
constexpr size_t MAX_BODY_BYTES = 64u << 20;

// Deleter for the getaddrinfo list, so validate_url releases it through freeaddrinfo on every
// return path.
struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// True when every byte is a tab or printable ASCII (0x20 to 0x7E); an empty string passes.
// fetch_url uses it to drop a Content-Type header holding control or non-ASCII bytes in favour of
// text/plain.
bool visible_ascii(std::string_view s) {
    for (char c : s)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

}  // namespace

Status validate_url(std::string_view text, bool restrict_to_public_ips) {
    auto url = net::parse_url(text);
    if (!url) return fail(fmt::format("Invalid URL: {}", url.error()));
    if (url->scheme != "http" && url->scheme != "https")
        return fail(fmt::format("Unsupported URL scheme: {}", url->scheme));
    // Without the restriction any parseable http or https URL passes; only with it is a host
    // required.
    if (!restrict_to_public_ips) return {};
    if (!url->host || url->host->text.empty()) return fail("URL has no hostname");
    const std::string host = url->host->text;
    // An IP literal is checked as it stands, with no lookup.
    if (net::parse_ipv4_text(host) || net::parse_ipv6_text(host))
        return net::check_ip_address(host);
    log_err("[HTTP] Resolving hostname: {}", host);
    // A bracketed IPv6 literal is looked up too; the resolver turns it into its address.
    std::string node = host;
    // For example "[::1]" becomes "::1"; "[]" has size 2 and is passed through unchanged.
    if (node.size() > 2 && node.front() == '[' && node.back() == ']')
        node = node.substr(1, node.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    // The port "80" only fills the lookup. SOCK_STREAM limits the list to one entry per address
    // instead of one per socket type.
    if (int rc = getaddrinfo(node.c_str(), "80", &hints, &raw); rc != 0)
        return fail(fmt::format("Failed to resolve hostname '{}': {}", host, gai_strerror(rc)));
    std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
    std::vector<std::string> addresses;
    for (addrinfo* a = raw; a; a = a->ai_next) addresses.push_back(net::address_text(*a->ai_addr));
    if (addresses.empty())
        return fail(fmt::format("Hostname '{}' did not resolve to any IP addresses", host));
    log_err("[HTTP] Hostname {} resolved to: [{}]", host, fmt::join(addresses, ", "));
    // A single refused address fails the whole host, so a name resolving to both a public and a
    // private address is refused.
    for (const std::string& address : addresses)
        if (Status s = net::check_resolved_address(host, address); !s) return s;
    log_err("[HTTP] All resolved IPs for {} are public", host);
    return {};
}

Result<nlohmann::json> fetch_url(std::string_view url, int limit_seconds,
                                 bool restrict_to_public_ips) {
    // The parser's serialization, not the model's text: libcurl refuses spaces, tabs and
    // backslashes that the parser accepts and cleans up.
    auto parsed = net::parse_url(url);
    if (!parsed) return fail(fmt::format("Invalid URL: {}", parsed.error()));
    net::Request request;
    request.url = parsed->href();
    request.user_agent = std::string(FETCH_USER_AGENT);
    request.max_redirects = 10;
    request.limits.connect = std::chrono::seconds(limit_seconds);
    request.limits.headers = std::chrono::seconds(limit_seconds);
    request.limits.body = std::chrono::seconds(limit_seconds);
    if (restrict_to_public_ips) {
        // The address actually connected to is what counts: a second lookup or a redirect
        // cannot lead anywhere the guard would refuse.
        request.use_proxy = false;
        request.check_address = net::check_connection;
    }

    net::ResponseHead head;
    std::string body;
    bool capped = false;
    const auto done = net::perform(
        request,
        [&](const net::ResponseHead& h) {
            head = h;
            return true;
        },
        [&](std::string_view piece) {
            // room never goes negative, because body never grows past MAX_BODY_BYTES. For example,
            // with 10 bytes left and a 25-byte piece, 10 bytes are kept, capped is set, and
            // returning false stops the transfer.
            const size_t room = MAX_BODY_BYTES - body.size();
            body.append(piece.substr(0, room));
            if (piece.size() > room) capped = true;
            return !capped;
        });
    // A Stopped failure caused by the body cap is not an error: the page is returned with its
    // first MAX_BODY_BYTES bytes.
    if (!done && !(done.error().kind == net::FailureKind::Stopped && capped)) {
        using K = net::FailureKind;
        const net::Failure& failure = done.error();
        // Once the response head has arrived, any later failure is reported as a read failure,
        // whatever its kind.
        if (failure.head_seen)
            return fail(fmt::format("Failed to read response: {}", failure.message));
        switch (failure.kind) {
            case K::ConnectTimeout:
            case K::HeadersTimeout:
            case K::Silence:
                return fail(fmt::format("Request timed out after {} seconds", limit_seconds));
            case K::Connect:
                return fail("Could not connect to the server");
            case K::Refused:
                return fail(failure.message);
            case K::BadRedirect:
                return fail(
                    "HTTP request failed: redirect to a scheme other than http or https refused");
            default:
                return fail(fmt::format("HTTP request failed: {}", failure.message));
        }
    }

    const std::string content_type_header = head.header("content-type");
    const bool has_type = !content_type_header.empty() && visible_ascii(content_type_header);
    // The charset comes from the raw Content-Type header, even when that header fails the
    // visible_ascii check above.
    std::string text = decode_to_utf8(body, charset_of(content_type_header));
    const size_t length = text.size();
    // content_length is the decoded size before cutting. For example, 1,500,000 bytes of text give
    // was_truncated true: the text is cut by utf8_truncate at 1,048,576 bytes and the marker is
    // appended.
    const bool truncated = length > FETCH_CONTENT_LIMIT;
    if (truncated) text = std::string(utf8_truncate(text, FETCH_CONTENT_LIMIT)) + "... (truncated)";
    const char* phrase = net::reason_phrase(head.status);
    // final_url is the response URL reserialized by the same parser as the request URL; text that
    // does not parse is returned raw.
    auto final_url = net::parse_url(head.url);
    return nlohmann::json{{"success", true},
                          {"url", std::string(url)},
                          {"final_url", final_url ? final_url->href() : head.url},
                          {"status", head.status},
                          {"status_text", phrase ? phrase : ""},
                          {"content_type", has_type ? content_type_header : "text/plain"},
                          {"content", std::move(text)},
                          {"content_length", length},
                          {"was_truncated", truncated}};
}

Result<nlohmann::json> http_get_tool(const nlohmann::json& args, bool restrict_to_public_ips) {
    auto url = required_text(args, "url");
    if (!url) return url;
    if (Status s = validate_url(*url, restrict_to_public_ips); !s) return s;
    log_err("[HTTP] Starting request to URL: {}", redact_urls(*url));
    std::optional<Result<nlohmann::json>> outcome;
    // Joining at once keeps the by-reference captures valid. An exception in fetch_url leaves
    // outcome empty, which becomes the "panicked" message.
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
