#include "core/net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/net/address_guard.h"

namespace quorvel::net {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string seconds_text(std::chrono::milliseconds d) {
    if (d.count() == 1000) return "1 second";
    if (d.count() % 1000 == 0) return fmt::format("{} seconds", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

// Everything the callbacks share during one transfer.
struct Transfer {
    Transfer(CURL* c, const Request& r, const std::function<bool(const ResponseHead&)>& h,
             const std::function<bool(std::string_view)>& d)
        : curl(c), request(r), on_head(h), on_data(d) {}

    CURL* curl;
    const Request& request;
    const std::function<bool(const ResponseHead&)>& on_head;
    const std::function<bool(std::string_view)>& on_data;
    Clock::time_point start = Clock::now();
    Clock::time_point head_time{};
    Clock::time_point last_byte = start;
    ResponseHead head;
    bool head_seen = false;
    std::optional<Failure> stop;  // why a callback stopped the transfer, once one did

    void fail(FailureKind kind, std::string message) {
        if (!stop) stop = Failure{kind, std::move(message), head_seen};
    }
};

bool is_followed_redirect(const Transfer& t, long status) {
    if (t.request.max_redirects <= 0) return false;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return false;
    return !t.head.header("location").empty();
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_byte = Clock::now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        t.head.headers.clear();
        return n;
    }
    if (!line.empty()) {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            t.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
        }
        return n;
    }
    // The blank line: one response head is complete.
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1 || is_followed_redirect(t, status)) return n;
    t.head.status = status;
    char* url = nullptr;
    curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
    t.head.url = url ? url : "";
    t.head_seen = true;
    t.head_time = Clock::now();
    if (!t.on_head(t.head)) {
        t.fail(FailureKind::Stopped, "stopped after the response head");
        return 0;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    t.last_byte = Clock::now();
    if (!t.on_data(std::string_view(data, n))) {
        t.fail(FailureKind::Stopped, "stopped while reading the body");
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request.stop.stop_requested()) {
        t.fail(FailureKind::Cancelled, "the request was stopped");
        return 1;
    }
    const Limits& limits = t.request.limits;
    const auto now = Clock::now();
    if (limits.silence.count() > 0 && now - t.last_byte > limits.silence) {
        t.fail(FailureKind::Silence,
               fmt::format("no data received for {}", seconds_text(limits.silence)));
        return 1;
    }
    if (!t.head_seen && limits.headers.count() > 0 && now - t.start > limits.headers) {
        t.fail(FailureKind::HeadersTimeout,
               fmt::format("no response within {}", seconds_text(limits.headers)));
        return 1;
    }
    if (t.head_seen && limits.body.count() > 0 && now - t.head_time > limits.body) {
        t.fail(FailureKind::BodyTimeout,
               fmt::format("the body took longer than {}", seconds_text(limits.body)));
        return 1;
    }
    return 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.request.check_address) {
        if (address->family != AF_INET && address->family != AF_INET6) {
            t.fail(FailureKind::Refused, "connection to a non-IP address refused");
            return CURL_SOCKET_BAD;
        }
        char* url = nullptr;
        curl_easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url);
        if (Status s = t.request.check_address(address_text(address->addr), url ? url : ""); !s) {
            t.fail(FailureKind::Refused, s.error());
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// CR or LF would end the header line early and let the rest pass as headers of its own; NUL
// would cut it short.
bool is_sendable(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

StatusOf<Failure> check_headers(const Request& request) {
    for (const Header& h : request.headers) {
        if (!is_sendable(h.name))
            return Failure{FailureKind::BadHeader,
                           "refused to send a header whose name contains CR, LF or NUL", false};
        if (!is_sendable(h.value))
            return Failure{
                FailureKind::BadHeader,
                fmt::format("refused to send header {}: its value contains CR, LF or NUL", h.name),
                false};
    }
    if (!is_sendable(request.user_agent))
        return Failure{FailureKind::BadHeader,
                       "refused to send header User-Agent: its value contains CR, LF or NUL",
                       false};
    return {};
}

// A proxy that refused the tunnel: the connection to the origin was never made.
bool tunnel_refused(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &code);
    return code != 0 && code / 100 != 2;
}

// The longest a transfer waits for the network before it looks at its stop token again. A
// stop request also wakes the wait at once; this bound covers a wake-up that cannot be sent.
constexpr int STOP_POLL_MS = 100;

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Drives the transfer through the multi interface, so that the wait for the network can be
// cut short by the stop token. Returns the transfer's result code.
CURLcode run_transfer(Transfer& t) {
    MultiHandle multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), t.curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    {
        // Unregistered (and any running call finished) before the multi handle goes.
        std::stop_callback wake(t.request.stop, [m = multi.get()] { curl_multi_wakeup(m); });
        int running = 1;
        while (running) {
            if (t.request.stop.stop_requested()) {
                t.fail(FailureKind::Cancelled, "the request was stopped");
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK ||
                (running &&
                 curl_multi_poll(multi.get(), nullptr, 0, STOP_POLL_MS, nullptr) != CURLM_OK)) {
                result = CURLE_RECV_ERROR;
                break;
            }
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.curl) result = msg->data.result;
    }
    curl_multi_remove_handle(multi.get(), t.curl);
    return result;
}

}  // namespace

StatusOf<Failure> perform(const Request& request,
                          const std::function<bool(const ResponseHead&)>& on_head,
                          const std::function<bool(std::string_view)>& on_data) {
    if (auto headers_ok = check_headers(request); !headers_ok) return headers_ok;
    global_init();
    CurlHandle handle(curl_easy_init());
    if (!handle) return Failure{FailureKind::Transfer, "cannot start an HTTP transfer", false};
    CURL* curl = handle.get();
    Transfer t(curl, request, on_head, on_data);
    char error_buffer[CURL_ERROR_SIZE] = "";

    CurlList headers;
    for (const Header& h : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), (h.name + ": " + h.value).c_str());
        if (!next) return Failure{FailureKind::Transfer, "out of memory", false};
        (void)headers.release();
        headers.reset(next);
    }
    // No "Expect: 100-continue" round trip before the body.
    if (curl_slist* next = curl_slist_append(headers.get(), "Expect:")) {
        (void)headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (!request.use_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // A proxy's answer to CONNECT is not the origin's response: keep it out of the head.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!request.user_agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.max_redirects > 0) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    }
    if (request.limits.connect.count() > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.limits.connect.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &t);

    const CURLcode code = run_transfer(t);
    if (t.stop) return *t.stop;  // a callback of ours ended it and said why
    if (code == CURLE_OK) {
        if (!t.head_seen) return Failure{FailureKind::Transfer, "the response had no head", false};
        return {};
    }
    std::string message = curl_easy_strerror(code);
    if (error_buffer[0] != '\0') message = fmt::format("{}: {}", message, error_buffer);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Failure{
                FailureKind::ConnectTimeout,
                fmt::format("no connection within {}", seconds_text(request.limits.connect)),
                t.head_seen};
        case CURLE_TOO_MANY_REDIRECTS:
            return Failure{FailureKind::TooManyRedirects, message, t.head_seen};
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Failure{FailureKind::BadRedirect, message, t.head_seen};
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
            return Failure{FailureKind::Connect, message, t.head_seen};
        default:
            if (tunnel_refused(curl)) return Failure{FailureKind::Connect, message, false};
            return Failure{FailureKind::Transfer, message, t.head_seen};
    }
}

}  // namespace quorvel::net
