// The streamed completion request against a real HTTP server on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stop_token>
#include <thread>

#include "core/api/chat_client.h"
#include "core/api/limits.h"
#include "fixtures/connect_proxy.h"
#include "fixtures/slow_server.h"
#include "fixtures/stream_server.h"
#include "support/events.h"
#include "support/scoped_env.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Piece;
using test::Script;

// Builds one server-sent data event with a single content delta, ending in the blank line that
// closes it; text is inserted without escaping.
std::string chunk(const std::string& text) {
    return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
           text + "\"}}]}\n\n";
}

// What one request produces: its final status, its events joined into text such as "C(Hel) C(lo)
// D", and what it wrote to stderr.
struct Outcome {
    Status status;
    std::string events;
    std::string log;
};

// Streams with temperature 0.7 and both optional arguments empty, capturing stderr only around the
// call; by default it sends a single user "hi".
Outcome ask(const ChatClient& client,
            std::vector<ChatMessage> messages = {{"user", "hi", std::nullopt, std::nullopt}}) {
    test::EventLog events;
    testing::internal::CaptureStderr();
    Status status = stream_chat(client, "quorvel-apex", std::move(messages), 0.7f, std::nullopt,
                                std::nullopt, events.sink());
    return {status, events.joined(), testing::internal::GetCapturedStderr()};
}

// Each test gets its own loopback server, and a client with a fixed key pointed at its base URL;
// server must be declared first because members are built in order and client reads
// server.base_url().
class ChatRequestTest : public testing::Test {
  protected:
    test::StreamServer server;
    ChatClient client{"sk-test-123", server.base_url()};
};

TEST_F(ChatRequestTest, StreamsContentAndSendsTheRightRequest) {
    // The response is scripted as two pieces, the first with a 20 ms pause, and the second ends
    // with [DONE].
    server.set_script({.pieces = {{chunk("Hel"), 20ms}, {chunk("lo") + "data: [DONE]\n\n"}}});
    std::vector<ChatMessage> messages = {
        {"system", "be brief", std::nullopt, std::nullopt},
        {"assistant", std::nullopt, std::vector<ToolCall>{{"call_1", "function", {"now", "{}"}}},
         std::nullopt},
        {"tool", "{\"t\":1}", std::nullopt, "call_1"}};
    // Covers three message shapes: content only, tool calls without content, and a tool result
    // carrying its call id.
    const Outcome o = ask(client, messages);
    EXPECT_TRUE(o.status.ok());
    EXPECT_EQ(o.events, "C(Hel) C(lo) D");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/v1/chat/completions");
    EXPECT_EQ(received[0].headers.find("Authorization")->second, "Bearer sk-test-123");
    EXPECT_EQ(received[0].headers.find("Content-Type")->second, "application/json");
    // The body leaves out absent fields instead of sending nulls, keeps the message order and asks
    // for streaming with tool_choice auto; the two empty optional arguments add no keys.
    EXPECT_EQ(
        received[0].body,
        R"({"model":"quorvel-apex","messages":[{"role":"system","content":"be brief"},)"
        R"({"role":"assistant","tool_calls":[{"id":"call_1","type":"function","function":{"name":"now","arguments":"{}"}}]},)"
        R"({"role":"tool","content":"{\"t\":1}","tool_call_id":"call_1"}],"temperature":0.7,"stream":true,"tool_choice":"auto"})");

    // The log lists each message, names the URL as base URL plus /chat/completions, which is why
    // the server saw /v1/chat/completions, and counts the two data events before [DONE].
    EXPECT_EQ(o.log,
              "[API] Sending 3 messages to Quorvel\n"
              "[API]   Message 0: role=system, has_content=true, has_tool_calls=false, "
              "tool_call_id=None\n"
              "[API]   Message 1: role=assistant, has_content=false, has_tool_calls=true, "
              "tool_call_id=None\n"
              "[API]   Message 2: role=tool, has_content=true, has_tool_calls=false, "
              "tool_call_id=Some(\"call_1\")\n"
              "[API] Making POST request to " +
                  server.base_url() +
                  "/chat/completions\n"
                  "[API] POST request completed\n"
                  "[API] Response status: 200 OK\n"
                  "[API] Starting to read stream\n"
                  "[API] Received [DONE] signal after 2 chunks\n");
}

// The tool call arrives in pieces: id and name in the first delta, and the arguments split into
// "{\"a" and "\":1}". These are joined by index 0 into {"a":1} before a single T event is emitted.
TEST_F(ChatRequestTest, ToolCallAssembledOverTheNetwork) {
    const std::string base =
        R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,)";
    server.set_script(
        {.pieces = {
             {base +
                  R"("delta":{"tool_calls":[{"index":0,"id":"call_7","function":{"name":"now","arguments":"{\"a"}}]}}]})"
                  "\n\n",
              10ms},
             {base + R"("delta":{"tool_calls":[{"index":0,"function":{"arguments":"\":1}"}}]}}]})"
                     "\n\n",
              10ms},
             {base + R"("delta":{},"finish_reason":"tool_calls"}]})"
                     "\n\n"},
             {"data: [DONE]\n\n"}}});
    EXPECT_EQ(ask(client).events, "T[call_7 function now {\"a\":1}] D");
}

TEST_F(ChatRequestTest, BodyEndingWithoutDoneStillEnds) {
    // The last piece has neither a space after "data:" nor the closing blank line; the stream
    // still ends with D and success, and the log reports the end through "Stream ended after".
    server.set_script({.pieces = {{chunk("only"), 10ms}, {"data:[DONE]\n"}}});
    const Outcome o = ask(client);
    EXPECT_TRUE(o.status.ok());
    EXPECT_EQ(o.events, "C(only) D");
    EXPECT_NE(o.log.find("[API] Stream ended after "), std::string::npos) << o.log;
}

TEST_F(ChatRequestTest, CharacterSplitAcrossNetworkPieces) {
    const std::string body = chunk("\xE2\x82\xAC!") + "data: [DONE]\n\n";
    // The euro sign's three bytes are split after the first, with a 30 ms pause, so the partial
    // character must be held until the rest arrives.
    const size_t cut = body.find("\xE2\x82\xAC") + 1;
    server.set_script({.pieces = {{body.substr(0, cut), 30ms}, {body.substr(cut)}}});
    EXPECT_EQ(ask(client).events, "C(\xE2\x82\xAC!) D");
}

TEST_F(ChatRequestTest, ErrorStatusesCarryTheirBody) {
    struct Case {
        int status;
        std::string content_type, body, expected_text;
    };
    const std::string json =
        R"({"error":{"message":"Invalid API key","type":"invalid_request_error"}})";
    // 503 sends an ISO-8859-1 body that must come out as UTF-8 by its charset. 500 with an empty
    // body ends the message at ": ", and 599 has no reason phrase, so status_text gives "<unknown
    // status code>".
    for (const Case& c :
         {Case{401, "application/json", json, json}, Case{500, "text/plain", "", ""},
          Case{503, "text/plain; charset=ISO-8859-1", "Caf\xe9 ferm\xe9",
               "Caf\xC3\xA9 ferm\xC3\xA9"},
          Case{599, "text/plain", "odd", "odd"}}) {
        // Each case is an error response with no chunking; the message is "API error", the status
        // text and the body.
        server.set_script({.status = c.status,
                           .content_type = c.content_type,
                           .pieces = {{c.body}},
                           .chunked = false});
        const Outcome o = ask(client);
        const std::string expected = "API error " + status_text(c.status) + ": " + c.expected_text;
        EXPECT_EQ(o.events, "E(" + expected + ")");
        EXPECT_EQ(o.status.error(), expected);
        EXPECT_NE(o.log.find("[API] Response status: " + status_text(c.status) +
                             "\n[API] Error response: " + c.expected_text + "\n"),
                  std::string::npos)
            << o.log;
    }
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// An error body is read up to its limit and shown cut between characters, with how much was
// left out: exactly when the length was announced, as a lower bound when it was not.
TEST_F(ChatRequestTest, LongErrorBodiesAreCutWithTheirRestCounted) {
    // The body is one byte short of the limit in a's, then the three-byte euro sign, then "tail".
    // The limit falls after the euro's first byte, so the whole character is dropped and 3 + 4 = 7
    // bytes are counted as left out.
    const std::string limit_of_a(MAX_ERROR_BODY_BYTES, 'a');
    // The limit falls inside the euro sign, which is left out whole.
    const std::string cut_in_a_character = limit_of_a.substr(1) + "\xE2\x82\xAC" + "tail";
    const std::string prefix = "API error 500 Internal Server Error: ";
    server.set_script({.status = 500,
                       .content_type = "text/plain; charset=utf-8",
                       .pieces = {{cut_in_a_character}},
                       .chunked = false});
    Outcome o = ask(client);
    EXPECT_EQ(o.status.error(), prefix + limit_of_a.substr(1) + "\u2026(7 bytes more)");
    EXPECT_EQ(o.events, "E(" + o.status.error() + ")");
    EXPECT_NE(o.log.find("[API] Error response: a"), std::string::npos);

    server.set_script(
        {.status = 500, .content_type = "text/plain", .pieces = {{limit_of_a}}, .chunked = false});
    // A body of exactly the limit is shown whole, with no marker.
    EXPECT_EQ(ask(client).status.error(), prefix + limit_of_a) << "a body at the limit is whole";

    // Without a length only what arrived is known; the rest is never read.
    server.set_script({.status = 500,
                       .content_type = "text/plain",
                       .pieces = {{limit_of_a, 20ms}, {"b", 20ms}, {std::string(1 << 20, 'c')}},
                       .chunked = true});
    // A chunked reply has no length, so after limit_of_a and "b" arrive the message says "at
    // least" some count and the megabyte of c's is not read; only the frame around the count is
    // checked, since how much arrives first varies.
    const std::string error = ask(client).status.error();
    EXPECT_EQ(error.substr(0, prefix.size() + limit_of_a.size()), prefix + limit_of_a);
    EXPECT_EQ(error.substr(prefix.size() + limit_of_a.size()).substr(0, 13), "\u2026(at least ");
    EXPECT_EQ(error.substr(error.size() - 12), " bytes more)");
}

// The endpoint's user name and password never reach a log line or a message, and line breaks
// in it cannot split a log line.
TEST_F(ChatRequestTest, EndpointSecretsAndLineBreaksStayOutOfTheLog) {
    const std::string host = server.base_url().substr(7);  // 127.0.0.1:port/v1
    server.set_script({.pieces = {{chunk("ok") + "data: [DONE]\n\n"}}});
    // The user name and password in the URL must show up as *** in the log.
    client.base_url = "http://ann:s3cret@" + host;
    Outcome o = ask(client);
    EXPECT_EQ(o.events, "C(ok) D");
    EXPECT_NE(o.log.find("[API] Making POST request to http://***@" + host + "/chat/completions\n"),
              std::string::npos)
        << o.log;
    EXPECT_EQ(o.log.find("s3cret"), std::string::npos) << o.log;

    // The CR LF appear as %0D%0A in both the log and the error, so neither contains a line break
    // that could start a forged line.
    client.base_url = "http://ann:s3cret@" + host + "\r\nX-Injected: 1";
    o = ask(client);
    EXPECT_NE(o.log.find("[API] Making POST request to http://***@" + host +
                         "%0D%0AX-Injected: 1/chat/completions\n"),
              std::string::npos)
        << o.log;
    EXPECT_EQ(o.log.find("\nX-Injected"), std::string::npos) << o.log;
    EXPECT_EQ(o.status.error().find_first_of("\r\n"), std::string::npos) << o.status.error();
    EXPECT_EQ(o.status.error().find("s3cret"), std::string::npos) << o.status.error();
    EXPECT_NE(o.status.error().find("http://***@" + host + "%0D%0AX-Injected: 1/chat/completions"),
              std::string::npos)
        << o.status.error();
}

TEST_F(ChatRequestTest, DroppedConnectionAfterSomeContent) {
    // drop makes the server cut the connection after the partial content; that content still
    // arrives as one event, followed by a single E carrying the returned error.
    server.set_script({.pieces = {{chunk("partial"), 20ms}}, .drop = true});
    const Outcome o = ask(client);
    ASSERT_FALSE(o.status.ok());
    ASSERT_EQ(o.events.substr(0, 13), "C(partial) E(");
    EXPECT_EQ(o.events, "C(partial) E(" + o.status.error() + ")");
    EXPECT_NE(o.status.error().find("error reading the response body"), std::string::npos)
        << o.status.error();
}

TEST_F(ChatRequestTest, SilentStreamGivesUp) {
    // The script waits 15 s before its next piece, but 500 ms of silence ends the request; the 10
    // s bound only shows it did not wait for the script.
    client.silence_timeout = 500ms;
    server.set_script({.pieces = {{chunk("a"), 15s}, {"data: [DONE]\n\n"}}});
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = ask(client);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(o.events, "C(a) E(error reading the response body: no data received for 500 ms)");
}

TEST_F(ChatRequestTest, HeaderValuesWithLineBreaksOrNulAreNotSent) {
    // The third key is built with an explicit length of 4 so that its NUL is kept. Each key is
    // refused before anything is sent: no response status is logged and the server receives no
    // request.
    for (const std::string& key :
         {std::string("sk\r\nX-Injected: 1"), std::string("sk\nX"), std::string("sk\0X", 4)}) {
        client.api_key = key;
        const Outcome o = ask(client);
        EXPECT_EQ(o.events, "E(error sending request for url (" + server.base_url() +
                                "/chat/completions): refused to send header Authorization: its "
                                "value contains CR, LF or NUL)");
        EXPECT_EQ("E(" + o.status.error() + ")", o.events);
        EXPECT_EQ(o.log.find("[API] Response status"), std::string::npos);
    }
    EXPECT_TRUE(server.received().empty());
}

// Behind an HTTPS proxy only the service's own response counts: the proxy's answer to CONNECT
// is no response status, and a failure after it is a failure to send the request.
TEST(ChatRequestThroughProxy, TunnelThatFailsIsASendError) {
    using Mode = test::ConnectProxy::Mode;
    // Both a tunnel that opens and then closes and a CONNECT that is refused must fail as a send
    // error naming the URL. The proxy sees one CONNECT line for the host at port 443, the default
    // for https.
    for (const Mode mode : {Mode::EstablishThenClose, Mode::Refuse}) {
        test::ConnectProxy proxy(mode);
        test::ScopedEnv env;
        proxy.use_for_https(env);
        const std::string url = "https://chat.quorvel.test/v1";
        const Outcome o = ask(ChatClient{"k", url});
        const std::string prefix =
            "E(error sending request for url (" + url + "/chat/completions): ";
        EXPECT_EQ(o.events.substr(0, prefix.size()), prefix) << o.events;
        EXPECT_EQ(o.log.find("[API] Response status"), std::string::npos) << o.log;
        EXPECT_EQ(proxy.request_lines(),
                  std::vector<std::string>{"CONNECT chat.quorvel.test:443 HTTP/1.1"});
    }
}

// A stop ends a request within about 100 ms; the bound leaves room for a loaded machine and is
// still far below the silence and script times of the cases.
constexpr auto STOP_BOUND = 1500ms;

// Asks for a stop after `delay` and measures how long the request then takes to end.
struct StoppedOutcome {
    std::string events;
    std::string log;
    // Time from the moment the stop was requested to the return of stream_chat.
    std::chrono::steady_clock::duration stop_to_end;
};

// The stopper thread sleeps for delay, records the time and requests the stop; asked is read only
// after join, so the value written by the stopper is seen.
StoppedOutcome ask_and_stop(const ChatClient& client, std::chrono::milliseconds delay) {
    test::EventLog events;
    std::stop_source source;
    std::chrono::steady_clock::time_point asked;
    testing::internal::CaptureStderr();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(delay);
        asked = std::chrono::steady_clock::now();
        source.request_stop();
    });
    (void)stream_chat(client, "m", {{"user", "hi", std::nullopt, std::nullopt}}, 0.7f, std::nullopt,
                      std::nullopt, events.sink(), source.get_token());
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    return {events.joined(), testing::internal::GetCapturedStderr(), ended - asked};
}

TEST_F(ChatRequestTest, StopEndsAStreamThatWentSilent) {
    // After the first chunk the server stays silent for 30 s, so only the stop at 300 ms can end
    // the request, leaving one error event.
    server.set_script({.pieces = {{chunk("a"), 30s}, {"data: [DONE]\n\n"}}});
    const StoppedOutcome o = ask_and_stop(client, 300ms);
    EXPECT_EQ(o.events, "C(a) E(the request was stopped)");
    EXPECT_LT(o.stop_to_end, STOP_BOUND);
    // The measured time is stored in microseconds as a property in the test report.
    RecordProperty("stop_to_end_us", static_cast<int>(o.stop_to_end / 1us));
}

TEST(ChatRequestFailures, StopEndsARequestTheServerNeverAnswers) {
    // The server accepts the request but never answers; the log still holds "POST request
    // completed", so that line is written before any response arrives.
    test::SlowServer silent(test::SlowServer::Mode::Withhold);
    const StoppedOutcome o = ask_and_stop(ChatClient{"k", silent.url()}, 300ms);
    EXPECT_EQ(o.events, "E(the request was stopped)");
    EXPECT_NE(o.log.find("[API] POST request completed\n"), std::string::npos);
    EXPECT_LT(o.stop_to_end, STOP_BOUND);
    RecordProperty("stop_to_end_us", static_cast<int>(o.stop_to_end / 1us));
}

TEST(ChatRequestFailures, ConnectionRefused) {
    // A port that was just free: nothing listens there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0 of loopback lets the kernel choose a free port, which is read back with
    // getsockname and then closed so that nothing listens there.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1";
    const Outcome o = ask(ChatClient{"k", url});
    ASSERT_FALSE(o.status.ok());
    EXPECT_EQ(o.events, "E(" + o.status.error() + ")");
    EXPECT_EQ(
        o.status.error().rfind("error sending request for url (" + url + "/chat/completions): ", 0),
        0u)
        << o.status.error();
    EXPECT_NE(o.log.find("[API] POST request completed\n"), std::string::npos);
    EXPECT_EQ(o.log.find("[API] Response status"), std::string::npos);
}

TEST(ChatRequestFailures, ConnectionThatCannotBeMadeTimesOut) {
    // A listener whose queue is full drops further connection attempts, like an unreachable
    // host, without leaving loopback.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 keeps the accept queue as small as the kernel allows.
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    // Three non-blocking connects, never accepted, fill the queue, so the client's connection
    // attempt gets no answer.
    for (int i = 0; i < 3; ++i) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(c);
    }
    ChatClient client{"k", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/v1"};
    // With a 1000 ms connect timeout the request must take at least about 900 ms and less than 5
    // s, and the message must state the limit as 1 second.
    client.connect_timeout = 1000ms;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = ask(client);
    const auto took = std::chrono::steady_clock::now() - start;
    for (int c : fillers) close(c);
    close(listener);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(o.events, "E(error sending request for url (" + client.base_url +
                            "/chat/completions): no connection within 1 second)");
}

}  // namespace
}  // namespace quorvel
