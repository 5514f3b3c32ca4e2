// The Streamable HTTP transport: a remote tool server is one URL. Every message the client
// sends is a POST; the server answers with one JSON message, with an event stream carrying its
// messages and the answer, or with 202 Accepted. The session id the server hands out with its
// first answer goes with every later request; a GET stream, when the server offers one,
// carries what the server sends on its own (a changed tool list).
//
// Requests go through the program's HTTP layer (core/net/http.h) with its limits. The user
// chose the server, so the public-address guard does not apply; but redirects are followed
// only within the URL's origin (and only 307 and 308, which keep the request as it is), so the
// key never reaches another origin.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/mcp/transport.h"
#include "core/net/http.h"
#include "core/net/url.h"

namespace quorvel::mcp {

struct HttpConfig {
    std::string label;                   ///< the server's name, for log lines
    std::string url;                     ///< must be http or https
    std::optional<std::string> api_key;  ///< sent as "Authorization: Bearer {key}"
};

class HttpTransport final : public Transport {
  public:
    explicit HttpTransport(HttpConfig config);
    ~HttpTransport() override;

    Status open(TransportEvents events, std::stop_token stop) override;
    Status send(std::string_view message, const SendOptions& options) override;
    void post(std::string message) override;
    void set_protocol_version(std::string version) override;
    void start_listening(std::stop_token stop) override;
    void close() override;

  private:
    struct Exchange;
    Status exchange(Exchange& x);
    Status resume(const std::string& last_event_id, std::chrono::milliseconds wait,
                  const SendOptions& options);
    net::Request request(const char* method, const std::string& url, Clock::time_point deadline,
                         std::stop_token stop) const;
    void deliver(std::string_view message);
    void listen_loop(std::stop_token stop);
    void outbox_loop(std::stop_token stop);

    HttpConfig config_;
    net::Url url_;
    TransportEvents events_;
    std::atomic<bool> closing_{false};

    mutable std::mutex mutex_;  // guards the session's values and the listening state
    std::string session_id_;
    std::string protocol_version_;
    std::string listen_event_id_;  // where the listening stream resumes
    enum class Listening { No, Starting, Yes, Refused } listening_ = Listening::No;
    std::condition_variable_any listening_changed_;

    std::mutex outbox_mutex_;
    std::condition_variable_any outbox_ready_;
    std::deque<std::string> outbox_;

    std::jthread listener_;
    std::jthread outbox_thread_;
};

}  // namespace quorvel::mcp
