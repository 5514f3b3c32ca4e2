// A chat turn with a tool server connected: its tools travel in the request after the built-in
// ones, and a call of one reaches the server and comes back as the tool result.
#include <gtest/gtest.h>

#include "core/chat/turn.h"
#include "core/mcp/manager.h"
#include "fixtures/stream_server.h"
#include "mcp/mcp_support.h"
#include "support/chat_stream.h"
#include "support/recording_view.h"

namespace quorvel {
namespace {

using namespace test::chat_stream;

TEST(TurnWithToolServers, ExternalToolsAreOfferedAndCalled) {
    McpServerConfig config = test::fixture_server("fx", "normal");
    config.always_allowed_tools = {"echo"};
    auto servers = std::make_shared<mcp::McpManager>();
    servers->apply({config});
    ASSERT_TRUE(test::wait_until(
        [&] { return servers->statuses()[0].phase == mcp::ServerPhase::Connected; }));

    test::StreamServer chat;
    chat.set_scripts({{.pieces = {{tool_call_stream("c1", "fx__echo", R"({\"message\":\"hi\"})")}}},
                      {.pieces = {{tool_call_stream("c2", "now", "{}")}}},
                      {.pieces = {{content_stream("done")}}}});
    AppState initial;
    initial.api_key = "sk-turn";
    initial.settings.api_base_url = chat.base_url();
    initial.conversations.push_back(new_conversation_record(1));
    const std::string id = initial.conversations[0].id;
    SharedState state = make_shared_state(std::move(initial));
    test::RecordingView view;
    test::RecordingNotifier notifier;
    TurnServices services(view, notifier);
    services.schedule_save = [](const SharedState&, std::string) {};
    services.external_tools = servers;
    testing::internal::CaptureStderr();
    run_chat_turn(state, id, "echo hi", {}, services);
    testing::internal::GetCapturedStderr();

    const auto requests = chat.received();
    ASSERT_EQ(requests.size(), 3u);
    const auto first = nlohmann::json::parse(requests[0].body);
    std::vector<std::string> offered;
    for (const auto& t : first["tools"]) offered.push_back(t["function"]["name"]);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered[0], "now");  // the built-in tools first, unchanged
    EXPECT_NE(std::find(offered.begin(), offered.end(), "fx__echo"), offered.end());
    const auto second = nlohmann::json::parse(requests[1].body);
    EXPECT_EQ(second["messages"].back()["role"], "tool");
    EXPECT_EQ(second["messages"].back()["tool_call_id"], "c1");
    EXPECT_EQ(second["messages"].back()["content"], R"({"content":"Echo: hi"})");
    // A built-in tool in the same turn still goes to the dispatcher.
    const auto third = nlohmann::json::parse(requests[2].body);
    EXPECT_NE(third["messages"].back()["content"].get<std::string>().find("\"datetime\""),
              std::string::npos);
    const auto stored =
        with_state_read(state, [](const AppState& s) { return s.conversations[0].messages; });
    EXPECT_EQ(stored.back().content, "done");
}

}  // namespace
}  // namespace quorvel
