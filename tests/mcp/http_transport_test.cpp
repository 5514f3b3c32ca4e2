// The Streamable HTTP transport against a small server of the test's own, for what the
// reference server does not do: plain JSON answers, redirects, an ended session, an answer
// stream the server closes before the answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "core/mcp/client.h"
#include "core/mcp/http_transport.h"
#include "core/mcp/manager.h"
#include "core/mcp/tool_result.h"
#include "mcp/mcp_support.h"

namespace quorvel::mcp {
namespace {

using namespace std::chrono_literals;

struct Seen {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
};

// A tool server that answers in plain JSON on /mcp, with the odd behaviours a test switches on.
class JsonServer {
  public:
    JsonServer() {
        server_.Post("/mcp", [this](const auto& req, auto& res) { answer(req, res); });
        server_.Get("/mcp", [this](const auto& req, auto& res) {
            keep(req);
            if (req.has_header("Last-Event-ID") && req.get_header_value("Last-Event-ID") == "e1") {
                // The rest of the answer stream the POST broke off.
                const std::string id = pending_id_;
                res.set_chunked_content_provider("text/event-stream", [id](
                                                                          size_t,
                                                                          httplib::DataSink& sink) {
                    const std::string event =
                        "id: e2\nevent: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + id +
                        ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"resumed\"}]}}\n\n";
                    sink.write(event.data(), event.size());
                    sink.done();
                    return true;
                });
                return;
            }
            res.status = 405;
        });
        server_.Delete("/mcp", [this](const auto& req, auto& res) {
            keep(req);
            res.status = 200;
        });
        server_.Post("/moved", [this](const auto& req, auto& res) {
            keep(req);
            res.status = 307;
            res.set_header("Location", "/mcp");
        });
        server_.Post("/found", [this](const auto& req, auto& res) {
            keep(req);
            res.status = 302;
            res.set_header("Location", "/mcp");
        });
        server_.Post("/away", [this](const auto& req, auto& res) {
            keep(req);
            res.status = 307;
            res.set_header("Location", elsewhere_);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~JsonServer() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path = "/mcp") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void end_session() { session_ended_ = true; }
    void break_off_answers() { break_off_ = true; }
    void keep_answer_streams_open() { keep_open_ = true; }
    void redirect_away_to(std::string url) { elsewhere_ = std::move(url); }

  private:
    void keep(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.headers, req.body});
    }
    void answer(const httplib::Request& req, httplib::Response& res) {
        keep(req);
        const auto m = nlohmann::json::parse(req.body);
        const std::string method = m.value("method", "");
        if (session_ended_ && req.has_header("Mcp-Session-Id")) {
            res.status = 404;
            return;
        }
        if (!m.contains("id")) {
            res.status = 202;
            return;
        }
        nlohmann::json result = nlohmann::json::object();
        if (method == "initialize") {
            res.set_header("Mcp-Session-Id", "session-1");
            result = {{"protocolVersion", "2025-06-18"},
                      {"capabilities", {{"tools", nlohmann::json::object()}}},
                      {"serverInfo", {{"name", "json-fixture"}, {"version", "2"}}}};
        } else if (method == "tools/list") {
            result = {{"tools", {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}}}};
        } else if (method == "tools/call") {
            if (keep_open_) {
                // The answer, then the stream stays open.
                const std::string event =
                    "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":" + m["id"].dump() +
                    ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"open\"}]}}\n\n";
                res.set_chunked_content_provider(
                    "text/event-stream",
                    [event, sent = false](size_t, httplib::DataSink& sink) mutable {
                        if (!sent) sink.write(event.data(), event.size());
                        sent = true;
                        std::this_thread::sleep_for(20ms);
                        return sink.is_writable();
                    });
                return;
            }
            if (break_off_) {
                // Only the priming event, then the stream ends; the answer comes on a GET.
                pending_id_ = m["id"].dump();
                res.set_chunked_content_provider(
                    "text/event-stream", [](size_t, httplib::DataSink& sink) {
                        const std::string priming = "id: e1\nretry: 100\ndata:\n\n";
                        sink.write(priming.data(), priming.size());
                        sink.done();
                        return true;
                    });
                return;
            }
            result = {{"content",
                       {{{"type", "text"},
                         {"text", "Echo: " + m["params"]["arguments"].value("message", "")}}}}};
        }
        res.set_content(
            nlohmann::json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", result}}.dump(),
            "application/json");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::atomic<bool> session_ended_{false};
    std::atomic<bool> break_off_{false};
    std::atomic<bool> keep_open_{false};
    std::string elsewhere_;
    std::string pending_id_;
};

std::unique_ptr<Client> client_for(const std::string& url, std::optional<std::string> key = {}) {
    return std::make_unique<Client>(std::make_unique<HttpTransport>(HttpConfig{"json", url, key}),
                                    ClientOptions{"json", 60s});
}

TEST(StreamableHttp, JsonAnswersWithTheSessionTheVersionAndTheKey) {
    JsonServer server;
    auto c = client_for(server.url(), "key-1");
    auto info = c->connect({});
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->protocol_version, "2025-06-18");  // the server's older revision is taken
    auto tools = c->list_tools({});
    ASSERT_TRUE(tools.ok()) << tools.error().message;
    ASSERT_EQ(tools->size(), 1u);
    auto said = c->call_tool("echo", {{"message", "hi"}}, {});
    ASSERT_TRUE(said.ok()) << said.error().message;
    EXPECT_EQ(tool_result_text(*said), R"({"content":"Echo: hi"})");
    c->close();

    const auto seen = server.seen();
    ASSERT_GE(seen.size(), 5u);  // initialize, the listening GET, initialized, list, call, DELETE
    for (const Seen& s : seen) {
        const auto header = [&](const char* name) {
            auto it = s.headers.find(name);
            return it == s.headers.end() ? std::string() : it->second;
        };
        const bool first = &s == &seen.front();
        EXPECT_EQ(header("Authorization"), "Bearer key-1") << s.method << " " << s.body;
        EXPECT_EQ(header("Mcp-Session-Id"), first ? "" : "session-1") << s.method << " " << s.body;
        EXPECT_EQ(header("MCP-Protocol-Version"), first ? "" : "2025-06-18") << s.method;
        if (s.method == "POST") {
            EXPECT_EQ(header("Accept"), "application/json, text/event-stream");
            EXPECT_EQ(header("Content-Type"), "application/json");
        }
    }
    EXPECT_EQ(seen.back().method, "DELETE");  // the session is ended on close
}

TEST(StreamableHttp, RedirectsAreFollowedOnlyWithinTheOrigin) {
    JsonServer server;
    JsonServer other;
    server.redirect_away_to(other.url());
    // 307 to the same origin: followed.
    auto moved = client_for(server.url("/moved"), "key-1");
    EXPECT_TRUE(moved->connect({}).ok());
    moved->close();
    // 302 would turn the POST into a GET: refused.
    auto found = client_for(server.url("/found"), "key-1");
    auto refused = found->connect({});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "the server redirected (HTTP 302) to " + server.url() +
                  "; only redirects that keep the request (307, 308) are followed");
    // Another origin: refused, and the key never goes there.
    auto away = client_for(server.url("/away"), "key-1");
    auto kept = away->connect({});
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().message, "the server redirected to another origin (" +
                                        other.url().substr(0, other.url().size() - 4) +
                                        "); refused");
    EXPECT_TRUE(other.seen().empty());
}

TEST(StreamableHttp, AnEndedSessionEndsTheConnection) {
    JsonServer server;
    auto c = client_for(server.url());
    std::atomic<bool> closed = false;
    c->on_closed([&](const std::string& why) {
        EXPECT_EQ(why, "the server ended the session");
        closed = true;
    });
    ASSERT_TRUE(c->connect({}).ok());
    server.end_session();
    auto call = c->call_tool("echo", {{"message", "hi"}}, {});
    ASSERT_FALSE(call.ok());
    EXPECT_EQ(call.error().kind, RequestError::Kind::Closed);
    EXPECT_EQ(describe(call.error(), "json", 60s),
              "The tool server json is not connected: the server ended the session.");
    EXPECT_TRUE(closed);
    EXPECT_TRUE(c->is_closed());
}

TEST(StreamableHttp, AnAnswerStreamLeftOpenIsNotWaitedFor) {
    JsonServer server;
    auto c = client_for(server.url());
    ASSERT_TRUE(c->connect({}).ok());
    server.keep_answer_streams_open();
    const auto start = std::chrono::steady_clock::now();
    auto call = c->call_tool("echo", {{"message", "hi"}}, {});
    ASSERT_TRUE(call.ok()) << call.error().message;
    EXPECT_EQ(tool_result_text(*call), R"({"content":"open"})");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the limit is 60 s
}

TEST(StreamableHttp, AnAnswerStreamClosedEarlyIsResumed) {
    JsonServer server;
    auto c = client_for(server.url());
    ASSERT_TRUE(c->connect({}).ok());
    server.break_off_answers();
    auto call = c->call_tool("echo", {{"message", "hi"}}, {});
    ASSERT_TRUE(call.ok()) << call.error().message;
    EXPECT_EQ(tool_result_text(*call), R"({"content":"resumed"})");
    const auto seen = server.seen();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) {
        auto it = s.headers.find("Last-Event-ID");
        return s.method == "GET" && it != s.headers.end() && it->second == "e1";
    }));
}

// A remote server whose settings hold no key gets the one kept for it elsewhere, read on the
// server's thread; one that cannot be read leaves the server failed with the reason.
TEST(StreamableHttp, AManagerSendsTheStoredKeyOfAServer) {
    JsonServer server;
    McpServerConfig config;
    config.id = "kept";
    config.name = "kept";
    config.server_type = McpServerType::Remote;
    config.address = server.url();
    config.enabled = true;
    std::atomic<int> lookups{0};
    McpManager::Options options;
    options.stored_key = [&](const std::string& id) -> Result<std::optional<std::string>> {
        ++lookups;
        if (id == "kept") return std::optional<std::string>("stored-key");
        return fail("the keyring is locked");
    };
    McpManager servers(options);
    McpServerConfig unreadable = config;
    unreadable.id = "locked";
    McpServerConfig in_file = config;
    in_file.id = "file";
    in_file.api_key = "file-key";
    servers.apply({config, unreadable, in_file});
    ASSERT_TRUE(test::wait_until([&] {
        const auto s = servers.statuses();
        return s[0].phase == ServerPhase::Connected && s[1].phase == ServerPhase::Failed &&
               s[2].phase == ServerPhase::Connected;
    }));
    EXPECT_EQ(servers.statuses()[1].error, "its key could not be read: the keyring is locked");
    EXPECT_EQ(lookups, 2);  // the key in the settings file wins, unasked
    std::set<std::string> sent;
    for (const Seen& s : server.seen())
        for (const auto& [name, value] : s.headers)
            if (name == "Authorization") sent.insert(value);
    EXPECT_EQ(sent, (std::set<std::string>{"Bearer stored-key", "Bearer file-key"}));
}

}  // namespace
}  // namespace quorvel::mcp
