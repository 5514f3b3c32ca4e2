#include "core/mcp/http_transport.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/mcp/jsonrpc.h"
#include "core/mcp/log_budget.h"
#include "core/net/sse.h"
#include "core/text/utf8.h"
#include "core/tools/web_fetch.h"

namespace quorvel::mcp {
namespace {

using namespace std::chrono_literals;

constexpr auto CONNECT_LIMIT = 30s;
// The listening stream: its head must come within this; afterwards it may stay silent.
constexpr auto LISTEN_HEAD_LIMIT = 30s;
// How long start_listening waits for the listening stream to open before going on.
constexpr auto LISTEN_START_WAIT = 5s;
constexpr auto LISTEN_RETRY_MAX = 60s;
constexpr auto DEFAULT_RETRY = 1s;
// Messages sent without waiting, and the session's end, get this long.
constexpr auto POST_LIMIT = 5s;
constexpr auto CLOSE_LIMIT = 2s;
constexpr size_t MAX_QUEUED = 64;
constexpr int MAX_REDIRECTS = 5;
// How much of an error answer's body is read for its message.
constexpr size_t ERROR_BODY_LIMIT = 64 * 1024;

// A stop token that fires when the caller's does or when the deadline passes.
class DeadlineStop {
  public:
    DeadlineStop(std::stop_token outer, Clock::time_point deadline)
        : forward_(std::move(outer), Forward{&source_}),
          timer_([this, deadline](std::stop_token own) {
              std::mutex m;
              std::unique_lock lock(m);
              std::condition_variable_any cv;
              if (!cv.wait_until(lock, own, deadline, [] { return false; }) &&
                  !own.stop_requested())
                  source_.request_stop();
          }) {}
    std::stop_token token() const { return source_.get_token(); }

  private:
    struct Forward {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source source_;
    std::stop_callback<Forward> forward_;
    std::jthread timer_;
};

std::string media_type(std::string_view content_type) {
    std::string out(content_type.substr(0, content_type.find(';')));
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A session id is visible ASCII; anything else is not sent back.
bool is_valid_session_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7e;
    });
}

// The message of a failed answer: the JSON-RPC error it carries, or its first line.
std::string http_error_text(long status, std::string_view body) {
    const char* reason = net::reason_phrase(status);
    std::string text = fmt::format("HTTP {}{}{}", status, reason ? " " : "", reason ? reason : "");
    if (auto m = read_message(body); m && m->kind == MessageKind::Error)
        return fmt::format("{}: {}", text, m->error_message);
    std::string_view line = body.substr(0, body.find_first_of("\r\n"));
    if (line.find_first_not_of(" \t") == std::string_view::npos) return text;
    return fmt::format("{}: {}", text, utf8_lossy(utf8_truncate(line, 200)));
}

}  // namespace

// One request and its answer; the last few fields are what came back.
struct HttpTransport::Exchange {
    const char* method = "POST";
    std::string body;
    std::string last_event_id;  ///< a GET that resumes a stream
    Clock::time_point deadline = Clock::time_point::max();
    std::stop_token stop;
    std::function<void()> on_stream_open;  ///< called once an event stream's head is in
    std::function<bool()> answered;        ///< the request's answer has arrived

    long status = 0;
    bool event_stream = false;
    std::string stream_event_id;
    std::optional<std::chrono::milliseconds> retry;
};

HttpTransport::HttpTransport(HttpConfig config) : config_(std::move(config)) {}

HttpTransport::~HttpTransport() {
    close();
}

Status HttpTransport::open(TransportEvents events, std::stop_token) {
    auto url = net::parse_url(config_.url);
    if (!url) return fail(fmt::format("the address is not a valid URL: {}", url.error()));
    if (url->scheme != "http" && url->scheme != "https")
        return fail("the address must be an http or https URL");
    url_ = std::move(*url);
    url_.fragment.reset();
    events_ = std::move(events);
    return {};
}

net::Request HttpTransport::request(const char* method, const std::string& url,
                                    Clock::time_point deadline, std::stop_token stop) const {
    net::Request r;
    r.method = method;
    r.url = url;
    r.user_agent = std::string(FETCH_USER_AGENT);
    r.stop = std::move(stop);
    if (std::string_view(method) == "POST") {
        r.headers.push_back({"Content-Type", "application/json"});
        r.headers.push_back({"Accept", "application/json, text/event-stream"});
    } else if (std::string_view(method) == "GET") {
        r.headers.push_back({"Accept", "text/event-stream"});
    }
    if (config_.api_key && !config_.api_key->empty())
        r.headers.push_back({"Authorization", "Bearer " + *config_.api_key});
    {
        std::lock_guard lock(mutex_);
        if (!session_id_.empty()) r.headers.push_back({"Mcp-Session-Id", session_id_});
        if (!protocol_version_.empty())
            r.headers.push_back({"MCP-Protocol-Version", protocol_version_});
    }
    r.limits.connect = CONNECT_LIMIT;
    if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const auto limit = std::max(left, std::chrono::milliseconds(1));
        r.limits.connect = std::min<std::chrono::milliseconds>(r.limits.connect, limit);
        r.limits.headers = limit;
        r.limits.body = limit;
    } else {
        r.limits.headers = LISTEN_HEAD_LIMIT;
    }
    return r;
}

void HttpTransport::deliver(std::string_view message) {
    if (!closing_ && events_.on_message) events_.on_message(message);
}

Status HttpTransport::exchange(Exchange& x) {
    std::string url = url_.href();
    for (int hop = 0;; ++hop) {
        std::optional<DeadlineStop> timed;
        if (x.deadline != Clock::time_point::max()) timed.emplace(x.stop, x.deadline);
        net::Request req = request(x.method, url, x.deadline, timed ? timed->token() : x.stop);
        req.body = x.body;
        if (!x.last_event_id.empty()) req.headers.push_back({"Last-Event-ID", x.last_event_id});
        const bool sent_session = [&] {
            std::lock_guard lock(mutex_);
            return !session_id_.empty();
        }();

        std::string location;
        std::string body;
        bool json = false;
        bool too_big = false;
        net::SseParser events(MAX_MESSAGE_BYTES, [this](const net::SseEvent& e) {
            if ((e.type.empty() || e.type == "message") && !e.data.empty()) deliver(e.data);
        });
        x.event_stream = false;
        const auto on_head = [&](const net::ResponseHead& head) {
            x.status = head.status;
            location = head.header("location");
            const std::string type = media_type(head.header("content-type"));
            x.event_stream = head.status == 200 && type == "text/event-stream";
            json = head.status / 100 == 2 && type == "application/json";
            if (const std::string id = head.header("mcp-session-id"); is_valid_session_id(id)) {
                std::lock_guard lock(mutex_);
                if (session_id_.empty()) session_id_ = id;
            }
            if (x.event_stream && x.on_stream_open) x.on_stream_open();
            return true;
        };
        const auto on_data = [&](std::string_view piece) {
            // A server may keep the stream open after the answer; it is not waited for.
            if (x.event_stream)
                return !(too_big = !events.feed(piece)) && !(x.answered && x.answered());
            const size_t cap = json ? MAX_MESSAGE_BYTES : ERROR_BODY_LIMIT;
            if (body.size() + piece.size() > cap) {
                too_big = json;
                body.append(piece.substr(0, cap - body.size()));
                return false;
            }
            body.append(piece);
            return true;
        };
        const auto done = net::perform(req, on_head, on_data);
        x.stream_event_id = events.last_event_id();
        x.retry = events.retry();
        if (too_big)
            return fail(fmt::format("the server sent a message larger than {} MiB",
                                    MAX_MESSAGE_BYTES >> 20));
        if (!done) {
            const net::Failure& f = done.error_value();
            const bool cut_error_body = f.kind == net::FailureKind::Stopped && !json;
            // A stream that breaks off may be resumed; the caller decides.
            const bool broken_stream =
                x.event_stream && f.head_seen && f.kind != net::FailureKind::Cancelled;
            if (f.kind == net::FailureKind::Cancelled)
                return fail(x.stop.stop_requested() ? "stopped" : "no answer in time");
            if (!cut_error_body && !broken_stream) return fail(f.message);
        }
        if ((x.status == 301 || x.status == 302 || x.status == 303 || x.status == 307 ||
             x.status == 308) &&
            !location.empty()) {
            const auto here = net::parse_url(url);
            auto target = net::parse_url(location, here ? &*here : nullptr);
            if (!target) return fail("the server redirected to an address that is not a URL");
            if (target->origin() != url_.origin())
                return fail(fmt::format("the server redirected to another origin ({}); refused",
                                        target->origin()));
            if (x.status != 307 && x.status != 308)
                return fail(fmt::format(
                    "the server redirected (HTTP {}) to {}; only redirects that keep the request "
                    "(307, 308) are followed",
                    x.status, target->href()));
            if (hop >= MAX_REDIRECTS) return fail("too many redirects");
            url = target->href();
            continue;
        }
        if (x.status / 100 == 2) {
            if (json)
                deliver(body);
            else if (!x.event_stream && body.find_first_not_of(" \t\r\n") != std::string::npos)
                return fail("the server answered with something other than JSON");
            return {};
        }
        if (x.status == 404 && sent_session && std::string_view(x.method) != "DELETE") {
            if (!closing_ && events_.on_closed) events_.on_closed("the server ended the session");
            return fail("the server ended the session (HTTP 404)");
        }
        return fail(http_error_text(x.status, body));
    }
}

Status HttpTransport::send(std::string_view message, const SendOptions& options) {
    Exchange x;
    x.body = std::string(message);
    x.deadline = options.deadline;
    x.stop = options.stop;
    x.answered = options.answered;
    if (Status s = exchange(x); !s) return s;
    if (x.event_stream && !x.stream_event_id.empty() && options.answered && !options.answered())
        return resume(x.stream_event_id, x.retry.value_or(DEFAULT_RETRY), options);
    return {};
}

// The server closed the answer's stream before the answer: it is picked up again with GETs
// that name the last event seen, until the answer arrives or time runs out.
Status HttpTransport::resume(const std::string& last_event_id, std::chrono::milliseconds wait,
                             const SendOptions& options) {
    std::string from = last_event_id;
    while (!options.answered()) {
        std::mutex m;
        std::unique_lock lock(m);
        std::condition_variable_any cv;
        const auto until = std::min(options.deadline, Clock::now() + wait);
        cv.wait_until(lock, options.stop, until, [] { return false; });
        if (options.stop.stop_requested()) return fail("stopped");
        if (Clock::now() >= options.deadline) return fail("no answer in time");
        Exchange x;
        x.method = "GET";
        x.last_event_id = from;
        x.deadline = options.deadline;
        x.stop = options.stop;
        x.answered = options.answered;
        if (Status s = exchange(x); !s) return s;
        if (!x.event_stream) return fail("the server did not resume its answer");
        if (!x.stream_event_id.empty()) from = x.stream_event_id;
        if (x.retry) wait = *x.retry;
    }
    return {};
}

void HttpTransport::post(std::string message) {
    if (closing_) return;
    {
        std::lock_guard lock(outbox_mutex_);
        if (outbox_.size() >= MAX_QUEUED) {
            outbox_.pop_front();
            log_line(config_.label, "the server takes no messages; one was dropped");
        }
        outbox_.push_back(std::move(message));
        if (!outbox_thread_.joinable())
            outbox_thread_ = std::jthread([this](std::stop_token stop) { outbox_loop(stop); });
    }
    outbox_ready_.notify_one();
}

void HttpTransport::outbox_loop(std::stop_token stop) {
    for (;;) {
        std::unique_lock lock(outbox_mutex_);
        outbox_ready_.wait(lock, stop, [this] { return !outbox_.empty(); });
        if (outbox_.empty()) return;  // stopped, and nothing is left to send
        std::string message = std::move(outbox_.front());
        outbox_.pop_front();
        lock.unlock();
        // Not stopped with the transport: a cancellation must still reach the server.
        const auto limit = stop.stop_requested() ? CLOSE_LIMIT : POST_LIMIT;
        SendOptions options{Clock::now() + limit, {}, {}};
        if (Status s = send(message, options); !s)
            log_line(config_.label, fmt::format("a message was not sent: {}", s.error()));
    }
}

void HttpTransport::set_protocol_version(std::string version) {
    std::lock_guard lock(mutex_);
    protocol_version_ = std::move(version);
}

void HttpTransport::start_listening(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (listening_ != Listening::No) return;
        listening_ = Listening::Starting;
    }
    listener_ = std::jthread([this](std::stop_token own) { listen_loop(own); });
    // The server may tell of a changed tool list right after the client says it is ready; the
    // stream should be open by then.
    std::unique_lock lock(mutex_);
    listening_changed_.wait_for(lock, stop, LISTEN_START_WAIT,
                                [this] { return listening_ != Listening::Starting; });
}

void HttpTransport::listen_loop(std::stop_token stop) {
    std::chrono::milliseconds backoff = DEFAULT_RETRY;
    const auto set = [this](Listening state) {
        std::lock_guard lock(mutex_);
        listening_ = state;
        listening_changed_.notify_all();
    };
    while (!stop.stop_requested() && !closing_) {
        Exchange x;
        x.method = "GET";
        x.stop = stop;
        {
            std::lock_guard lock(mutex_);
            x.last_event_id = listen_event_id_;
        }
        x.on_stream_open = [&] { set(Listening::Yes); };
        const Status s = exchange(x);
        if (stop.stop_requested() || closing_) return;
        if (!x.event_stream && x.status / 100 == 4) {
            // 405: this server sends nothing on its own; 404: the session is gone (reported).
            set(Listening::Refused);
            return;
        }
        std::chrono::milliseconds wait = x.retry.value_or(DEFAULT_RETRY);
        {
            std::lock_guard lock(mutex_);
            if (!x.stream_event_id.empty()) listen_event_id_ = x.stream_event_id;
            if (listening_ == Listening::Starting) {
                listening_ = Listening::No;
                listening_changed_.notify_all();
            }
        }
        if (!s || !x.event_stream) {
            wait = backoff;
            backoff = std::min<std::chrono::milliseconds>(backoff * 2, LISTEN_RETRY_MAX);
        } else {
            backoff = DEFAULT_RETRY;
        }
        std::mutex m;
        std::unique_lock lock(m);
        std::condition_variable_any cv;
        cv.wait_for(lock, stop, wait, [] { return false; });
    }
}

void HttpTransport::close() {
    if (closing_.exchange(true)) return;
    if (listener_.joinable()) {
        listener_.request_stop();
        listener_.join();
    }
    if (outbox_thread_.joinable()) {
        outbox_thread_.request_stop();
        outbox_ready_.notify_all();
        outbox_thread_.join();
    }
    const bool has_session = [&] {
        std::lock_guard lock(mutex_);
        return !session_id_.empty();
    }();
    if (has_session && !url_.scheme.empty()) {
        Exchange x;
        x.method = "DELETE";
        x.deadline = Clock::now() + CLOSE_LIMIT;
        (void)exchange(x);  // a server that keeps no sessions answers 405; nothing to do then
    }
}

}  // namespace quorvel::mcp
