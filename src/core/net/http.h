// One HTTP exchange over libcurl, for the chat request and the web-fetch tool: a request with
// headers and a body, the final response's head, and the body delivered piece by piece as it
// arrives, with time limits and a check of every address before anything is sent to it.
//
// Example:
//   net::Request req{.method = "GET", .url = "https://example.org/"};
//   auto done = net::perform(req, [](const net::ResponseHead& h) { return h.status == 200; },
//                            [&](std::string_view piece) { body += piece; return true; });
//   if (!done) log(done.error().message);
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::net {

struct Header {
    std::string name;
    std::string value;
};

/// Time limits; zero means none.
struct Limits {
    std::chrono::milliseconds connect{0};  ///< to establish a connection
    std::chrono::milliseconds headers{0};  ///< from the start to the final response's head
    std::chrono::milliseconds body{0};     ///< from the head to the end of the body
    std::chrono::milliseconds silence{0};  ///< longest wait for the next byte, head or body
};

struct Request {
    std::string method = "GET";
    std::string url;  ///< as libcurl takes it: serialized, no spaces or backslashes
    /// Sent as given; a name or value holding CR, LF or NUL refuses the whole request.
    std::vector<Header> headers;
    std::string body;
    std::string user_agent;  ///< empty: no User-Agent header
    int max_redirects = 0;   ///< 0: redirects are not followed
    Limits limits;
    /// Sees the numeric address of every connection before it is made, with the URL being
    /// fetched at that moment (redirects included); an error refuses the connection.
    std::function<Status(const std::string& address, const std::string& url)> check_address;
    /// Whether the proxy named by the environment may be used.
    bool use_proxy = true;
    /// Ends the exchange (a Cancelled failure) within about 100 ms of a stop request, also while
    /// the server is silent.
    std::stop_token stop;
};

/// The head of the final response from the origin (after any redirects followed); a proxy's
/// answer to CONNECT is never one.
struct ResponseHead {
    long status = 0;
    std::vector<Header> headers;
    std::string url;  ///< the final URL
    /// The value of the first header with that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

enum class FailureKind {
    BadHeader,       ///< a header holds CR, LF or NUL; nothing was sent
    Connect,         ///< no connection (refused, unreachable, name not found, proxy, TLS)
    ConnectTimeout,  ///< Limits::connect passed
    HeadersTimeout,  ///< Limits::headers passed
    BodyTimeout,     ///< Limits::body passed
    Silence,         ///< Limits::silence passed without a byte
    Refused,         ///< check_address refused an address
    TooManyRedirects,
    BadRedirect,  ///< a redirect to a scheme other than http or https
    Stopped,      ///< a callback asked to stop
    Cancelled,    ///< the request's stop token was triggered
    Transfer,     ///< any other failure while sending or receiving
};

struct Failure {
    FailureKind kind;
    std::string message;  ///< what went wrong, for a log line or an error text
    bool head_seen;       ///< the failure came after the response head
};

/// The standard reason phrase of a status code ("OK", "Not Found"), or null for other codes.
const char* reason_phrase(long code);

/// Runs the exchange on the calling thread. `on_head` is called once with the final response
/// head, `on_data` with each piece of its body; either returns false to stop (a Stopped
/// failure).
StatusOf<Failure> perform(const Request& request,
                          const std::function<bool(const ResponseHead&)>& on_head,
                          const std::function<bool(std::string_view)>& on_data);

}  // namespace quorvel::net
