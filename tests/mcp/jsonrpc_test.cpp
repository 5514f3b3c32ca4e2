// Reading and writing JSON-RPC messages, and the line and event-stream framing they travel in.
#include "core/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include "core/net/sse.h"
#include "core/text/line_splitter.h"

namespace quorvel::mcp {
namespace {

TEST(JsonRpc, ReadsEveryKindAndRefusesWhatIsNotAMessage) {
    struct Case {
        const char* text;
        std::optional<MessageKind> kind;  // nothing: refused
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", MessageKind::Request},
        {R"({"jsonrpc":"2.0","id":"a","method":"x","params":{"k":1}})", MessageKind::Request},
        {R"({"method":"notifications/tools/list_changed","jsonrpc":"2.0"})",
         MessageKind::Notification},
        {R"({"jsonrpc":"2.0","id":null,"method":"n"})", MessageKind::Notification},
        {R"({"result":{},"jsonrpc":"2.0","id":7,"extra":[1,{"deep":true}]})", MessageKind::Result},
        {R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"no"}})", MessageKind::Error},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse"}})",
         MessageKind::Error},
        {R"({"jsonrpc":"2.0","id":7,"error":"odd"})", MessageKind::Error},
        {R"({"jsonrpc":"1.0","id":1,"method":"x"})", std::nullopt},
        {R"({"id":1,"method":"x"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"x"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":[1],"method":"x"})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"x","result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"result":{},"error":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","result":{}})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1})", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})", std::nullopt},
        {R"(["2.0",1,"x",null,null,null])", std::nullopt},
        {R"([{"jsonrpc":"2.0","id":1,"method":"x"}])", std::nullopt},
        {R"({"jsonrpc":"2.0","id":1,"method":"x"} {})", std::nullopt},
        {"Starting server...", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        auto m = read_message(c.text);
        EXPECT_EQ(m.ok(), c.kind.has_value()) << c.text;
        if (m && c.kind) {
            EXPECT_EQ(m->kind, *c.kind) << c.text;
        }
    }
    auto error =
        read_message(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"bad"}})");
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(error->id, 3);
    EXPECT_EQ(error->error_code, -32602);
    EXPECT_EQ(error->error_message, "bad");
}

TEST(JsonRpc, WritesOneCompactLine) {
    EXPECT_EQ(
        request_text(5, "tools/call", {{"name", "echo"}, {"arguments", {{"message", "a\nb"}}}}),
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{"message":"a\nb"},"name":"echo"}})");
    EXPECT_EQ(notification_text("notifications/initialized", nullptr),
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(result_text("s1", nlohmann::json::object()),
              R"({"jsonrpc":"2.0","id":"s1","result":{}})");
    EXPECT_EQ(
        error_text(9, METHOD_NOT_FOUND, "Method not found: x"),
        R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found: x"}})");
    // What is written reads back.
    auto back = read_message(request_text(1, "m", {{"k", "\u2028"}}));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->params["k"], "\u2028");
}

TEST(LineSplitter, LinesOverPiecesWithABound) {
    std::vector<std::string> lines;
    const auto take = [&](std::string_view l) { lines.emplace_back(l); };
    LineSplitter split(8);
    EXPECT_TRUE(split.feed("ab", take));
    EXPECT_TRUE(split.feed("c\r\nde\n\nf", take));
    EXPECT_TRUE(split.feed("gh\r", take));
    EXPECT_TRUE(split.feed("\n", take));
    EXPECT_EQ(lines, (std::vector<std::string>{"abc", "de", "", "fgh"}));
    EXPECT_FALSE(split.feed("1234567890", take));  // past the bound, no line feed in sight
    EXPECT_EQ(split.pending(), 0u);
    EXPECT_FALSE(split.feed("\n", take));

    // An event stream: CR alone ends a line too, also when its LF comes in the next piece.
    lines.clear();
    LineSplitter events(100, true);
    EXPECT_TRUE(events.feed("a\rb\r", take));
    EXPECT_TRUE(events.feed("\nc\r\n", take));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SseParser, EventsAsTheFormatDefinesThem) {
    std::vector<net::SseEvent> events;
    net::SseParser sse(64, [&](const net::SseEvent& e) { events.push_back(e); });
    // A byte order mark, a priming event with an id and no data, a comment, two data lines,
    // an event type, a retry, CR line ends, a field without a colon.
    const std::string body =
        "\xEF\xBB\xBFid: 1\ndata:\n\n: keep-alive\nevent: message\ndata: {\"a\":\ndata:1}\nid: "
        "2\n\nretry: 1500\r\ndata\r\r";
    for (char c : body) ASSERT_TRUE(sse.feed(std::string_view(&c, 1)));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data, "");
    EXPECT_EQ(events[0].id, "1");
    EXPECT_EQ(events[1].type, "message");
    EXPECT_EQ(events[1].data, "{\"a\":\n1}");
    EXPECT_EQ(events[1].id, "2");
    EXPECT_EQ(events[2].type, "");
    EXPECT_EQ(events[2].data, "");
    EXPECT_EQ(sse.last_event_id(), "2");
    EXPECT_EQ(sse.retry(), std::chrono::milliseconds(1500));
    // An event that grows past the bound, line by line, ends the stream.
    net::SseParser small(64, [](const net::SseEvent&) {});
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) ok = small.feed("data: 0123456789\n");
    EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace quorvel::mcp
