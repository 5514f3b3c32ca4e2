// The client against the reference server from npm (@modelcontextprotocol/server-everything),
// over stdio and over its Streamable HTTP mode.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "core/mcp/client.h"
#include "core/mcp/http_transport.h"
#include "core/mcp/manager.h"
#include "core/mcp/stdio_transport.h"
#include "core/mcp/tool_result.h"
#include "mcp/mcp_support.h"

namespace quorvel::mcp {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// Passes everything on to the real transport and keeps a copy of what goes out.
class RecordingTransport : public Transport {
  public:
    RecordingTransport(std::unique_ptr<Transport> inner,
                       std::shared_ptr<std::vector<std::string>> sent,
                       std::shared_ptr<std::mutex> mutex)
        : inner_(std::move(inner)), sent_(std::move(sent)), mutex_(std::move(mutex)) {}
    Status open(TransportEvents events, std::stop_token stop) override {
        return inner_->open(std::move(events), stop);
    }
    Status send(std::string_view message, const SendOptions& options) override {
        keep(message);
        return inner_->send(message, options);
    }
    void post(std::string message) override {
        keep(message);
        inner_->post(std::move(message));
    }
    void set_protocol_version(std::string v) override {
        inner_->set_protocol_version(std::move(v));
    }
    void start_listening(std::stop_token stop) override { inner_->start_listening(stop); }
    void close() override { inner_->close(); }

  private:
    void keep(std::string_view message) {
        std::lock_guard lock(*mutex_);
        sent_->emplace_back(message);
    }
    std::unique_ptr<Transport> inner_;
    std::shared_ptr<std::vector<std::string>> sent_;
    std::shared_ptr<std::mutex> mutex_;
};

enum class Kind { Stdio, Http };

class ReferenceServer : public testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == Kind::Http) {
            http_ = std::make_unique<test::ReferenceHttpServer>();
            ASSERT_TRUE(http_->ready()) << "the reference server did not start listening";
        }
    }

    std::unique_ptr<Client> client() {
        std::unique_ptr<Transport> transport;
        if (GetParam() == Kind::Stdio)
            transport = std::make_unique<StdioTransport>(
                StdioConfig{"everything", "node", {test::REFERENCE_SERVER, "stdio"}, {}});
        else
            transport = std::make_unique<HttpTransport>(HttpConfig{"everything", http_->url(), {}});
        auto c = std::make_unique<Client>(
            std::make_unique<RecordingTransport>(std::move(transport), sent_, mutex_),
            ClientOptions{"everything", 60s});
        c->on_tools_changed([this] { ++tools_changed_; });
        return c;
    }

    std::vector<std::string> sent() const {
        std::lock_guard lock(*mutex_);
        return *sent_;
    }
    // The message sent whose text holds `part`, read back.
    std::optional<Message> sent_message(const std::string& part) const {
        for (const std::string& text : sent())
            if (text.find(part) != std::string::npos) return *read_message(text);
        return std::nullopt;
    }

    std::unique_ptr<test::ReferenceHttpServer> http_;
    std::shared_ptr<std::vector<std::string>> sent_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::atomic<int> tools_changed_{0};
};

TEST_P(ReferenceServer, ListsToolsCallsEchoAndReportsToolErrors) {
    auto c = client();
    auto info = c->connect({});
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->protocol_version, "2025-11-25");
    EXPECT_EQ(info->name, "mcp-servers/everything");
    EXPECT_TRUE(info->has_tools);

    auto tools = c->list_tools({});
    ASSERT_TRUE(tools.ok()) << tools.error().message;
    const auto echo = std::find_if(tools->begin(), tools->end(),
                                   [](const ToolInfo& t) { return t.name == "echo"; });
    ASSERT_NE(echo, tools->end());
    EXPECT_EQ(echo->description, "Echoes back the input string");
    EXPECT_EQ(echo->input_schema["properties"]["message"]["type"], "string");
    EXPECT_TRUE(std::any_of(tools->begin(), tools->end(), [](const ToolInfo& t) {
        return t.name == "trigger-long-running-operation";
    }));
    // It announces a changed tool list right at the start (over HTTP on the listening stream).
    EXPECT_TRUE(wait_until([&] { return tools_changed_ > 0; }, 30s));

    auto said = c->call_tool("echo", {{"message", "héllo \"you\"\n"}}, {});
    ASSERT_TRUE(said.ok()) << said.error().message;
    EXPECT_EQ(tool_result_text(*said), R"({"content":"Echo: héllo \"you\"\n"})");

    auto wrong = c->call_tool("echo", {{"message", 5}}, {});
    ASSERT_TRUE(wrong.ok()) << wrong.error().message;
    const std::string wrong_text = tool_result_text(*wrong);
    EXPECT_EQ(wrong_text.rfind(R"({"error":")", 0), 0u) << wrong_text;
    EXPECT_NE(wrong_text.find("Input validation error"), std::string::npos) << wrong_text;

    auto missing = c->call_tool("no-such-tool", nlohmann::json::object(), {});
    ASSERT_TRUE(missing.ok()) << missing.error().message;
    EXPECT_NE(tool_result_text(*missing).find("no-such-tool not found"), std::string::npos);

    EXPECT_TRUE(c->ping({}).ok());
}

TEST_P(ReferenceServer, ALongRunningToolStoppedByTheUserIsCancelledAtTheServer) {
    auto c = client();
    ASSERT_TRUE(c->connect({}).ok());
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, [&] {
        return c->call_tool("trigger-long-running-operation", {{"duration", 30}, {"steps", 30}},
                            stop.get_token());
    });
    ASSERT_TRUE(
        wait_until([&] { return sent_message("trigger-long-running-operation").has_value(); }));
    std::this_thread::sleep_for(300ms);  // the server is at work
    stop.request_stop();
    auto result = call.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, RequestError::Kind::Stopped);
    // Well before the 30 seconds the tool would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

    const auto request = sent_message("trigger-long-running-operation");
    std::optional<Message> cancelled;
    ASSERT_TRUE(wait_until(
        [&] { return (cancelled = sent_message("notifications/cancelled")).has_value(); }));
    EXPECT_EQ(cancelled->params["requestId"], request->id);
    // The connection goes on.
    EXPECT_TRUE(c->ping({}).ok());
}

INSTANTIATE_TEST_SUITE_P(Transports, ReferenceServer, testing::Values(Kind::Stdio, Kind::Http),
                         [](const auto& info) {
                             return info.param == Kind::Stdio ? "Stdio" : "StreamableHttp";
                         });

TEST(ReferenceServerManager, OffersItsToolsAndCallsThemOnceApproved) {
    auto approver = std::make_shared<test::ScriptedApprover>(Approval::Allow);
    McpManager servers;
    servers.set_approver(approver);
    servers.apply({test::reference_stdio_server("everything")});
    ASSERT_TRUE(wait_until([&] { return servers.statuses()[0].phase == ServerPhase::Connected; }))
        << servers.statuses()[0].error;
    const ServerStatus status = servers.statuses()[0];
    EXPECT_GT(status.tool_count, 5u);
    EXPECT_EQ(status.server, "mcp-servers/everything 2.0.0");

    const auto tools = servers.tools();
    const ExternalTool* echo = tools->find("everything__echo");
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->tool_name, "echo");
    const auto definitions = tools->definitions(MAX_OFFERED_TOOLS);
    const auto entry = std::find_if(definitions.begin(), definitions.end(), [](const auto& d) {
        return d.function.name == "everything__echo";
    });
    ASSERT_NE(entry, definitions.end());
    EXPECT_EQ(entry->function.description, "Echoes back the input string");
    EXPECT_EQ(entry->function.parameters["required"], nlohmann::json::array({"message"}));

    EXPECT_EQ(servers.call(*echo, R"({"message":"one"})", {}), R"({"content":"Echo: one"})");
    EXPECT_EQ(servers.call(*echo, R"({"message":"two"})", {}), R"({"content":"Echo: two"})");
    ASSERT_EQ(approver->asked().size(), 1u);  // the first call of the tool in this run asks
    EXPECT_EQ(approver->asked()[0].server_name, "everything");
    EXPECT_EQ(approver->asked()[0].tool_name, "echo");
    EXPECT_EQ(approver->asked()[0].arguments, "{\n  \"message\": \"one\"\n}");
}

}  // namespace
}  // namespace quorvel::mcp
