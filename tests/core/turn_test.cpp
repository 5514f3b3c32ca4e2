// A whole chat turn against a scripted chat server on loopback.
#include <gtest/gtest.h>

#include <httplib.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "core/chat/turn.h"
#include "core/tools/dispatch.h"
#include "fixtures/stream_server.h"
#include "support/chat_stream.h"
#include "support/recording_view.h"

namespace quorvel {
namespace {

using test::RecordingNotifier;
using test::RecordingView;
using test::Script;
using namespace test::chat_stream;

Script respond(std::string body) {
    return Script{.pieces = {{std::move(body)}}};
}

class ChatTurn : public testing::Test {
  protected:
    ChatTurn() : services(view, notifier) {
        AppState initial;
        initial.api_key = "sk-turn";
        initial.settings.api_base_url = server.base_url();
        initial.conversations.push_back(new_conversation_record(1));
        initial.current_conversation_id = initial.conversations[0].id;
        id = initial.conversations[0].id;
        state = make_shared_state(std::move(initial));
        services.schedule_save = [this](const SharedState& s, std::string saved_id) {
            // What the conversation holds when its save is asked for (called without the lock).
            const size_t count = with_state_read(s, [&](const AppState& a) {
                const Conversation* c = find_conversation(a, saved_id);
                return c ? c->messages.size() : 0;
            });
            std::lock_guard lock(saved_mutex);
            saved.push_back(saved_id);
            saved_counts.push_back(count);
        };
    }

    std::string run(const std::string& text) { return run(TurnStart::send(text)); }

    std::string run(TurnStart what) {
        view.show_indicator(id, "Thinking...");  // as the send path does
        testing::internal::CaptureStderr();
        run_chat_turn(state, id, std::move(what), {}, services);
        return testing::internal::GetCapturedStderr();
    }

    std::vector<Message> messages(size_t i = 0) {
        return with_state_read(state,
                               [&](const AppState& s) { return s.conversations[i].messages; });
    }

    std::vector<std::string> saved_ids() {
        std::lock_guard lock(saved_mutex);
        return saved;
    }

    nlohmann::json request(size_t i) { return nlohmann::json::parse(server.received().at(i).body); }

    test::StreamServer server;
    RecordingView view;
    RecordingNotifier notifier;
    TurnServices services;
    SharedState state;
    std::string id;  // the conversation the turn is sent from
    std::mutex saved_mutex;
    std::vector<std::string> saved;
    std::vector<size_t> saved_counts;  // messages in the conversation at each save request
};

using Events = std::vector<std::string>;

TEST_F(ChatTurn, PlainAnswerIsStreamedStoredShownSavedAndAnnounced) {
    server.set_script({.pieces = {{chunk("Hello") + chunk(" there") + DONE}}});
    run("hi");
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].role, MessageRole::User);
    EXPECT_EQ(stored[0].content, "hi");
    EXPECT_EQ(stored[1].role, MessageRole::Assistant);
    EXPECT_EQ(stored[1].content, "Hello there");
    // The user's message is marked unsaved as soon as it is in, before any answer.
    EXPECT_EQ(saved_ids(), (Events{id, id}));
    EXPECT_EQ(saved_counts, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(view.events(), (Events{"show Thinking...", "text Hello", "text  there",
                                     "remove Thinking...", "bubble Quorvel: Hello there"}));
    EXPECT_EQ(view.named(), Events{id});
    EXPECT_EQ(notifier.sent(), Events{"Quorvel responded | Hello there"});

    const auto body = request(0);
    EXPECT_EQ(body["messages"].dump(), R"([{"content":"hi","role":"user"}])");
    ASSERT_EQ(body["tools"].size(), 1u);  // the date-and-time tool is on by default
    EXPECT_EQ(body["tools"][0]["function"]["name"], "now");
}

TEST_F(ChatTurn, SystemPromptAndToolsGoFirst) {
    with_state_write(state, [](AppState& s) {
        s.settings.system_prompt = "";
        s.settings.built_in_tools.http_enabled = true;
    });
    server.set_script(respond(content_stream("ok")));
    run("q");
    const auto body = request(0);
    EXPECT_EQ(body["messages"].dump(),
              R"([{"content":"","role":"system"},{"content":"q","role":"user"}])");
    ASSERT_EQ(body["tools"].size(), 2u);
    EXPECT_EQ(body["tools"][0]["function"]["name"], "now");
    EXPECT_EQ(body["tool_choice"], "auto");
}

TEST_F(ChatTurn, OneToolIterationFeedsResultsBackInOrder) {
    server.set_scripts({respond(tool_call_stream("call_a", "now", "{}", "ignored text")),
                        respond(content_stream("It is late."))});
    const std::string log = run("what time is it?");
    ASSERT_EQ(server.received().size(), 2u);
    const auto second = request(1)["messages"];
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].dump(), R"({"content":"what time is it?","role":"user"})");
    EXPECT_EQ(
        second[1].dump(),
        R"({"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"now"},"id":"call_a","type":"function"}]})");
    EXPECT_EQ(second[2]["role"], "tool");
    EXPECT_EQ(second[2]["tool_call_id"], "call_a");
    EXPECT_TRUE(
        nlohmann::json::parse(second[2]["content"].get<std::string>()).contains("datetime"));
    EXPECT_EQ(messages().back().content, "It is late.");
    // The live text starts again with the new progress bubble.
    EXPECT_EQ(view.events(), (Events{"show Thinking...", "text ignored text", "remove Thinking...",
                                     "show Executing tools...", "text It is late.",
                                     "remove Executing tools...", "bubble Quorvel: It is late."}));
    EXPECT_NE(log.find("[TOOLS] Iteration 1 of 15\n"), std::string::npos);
    EXPECT_NE(log.find("[TOOLS] Got 1 tool calls to execute\n[TOOLS] Executing: now with args: "
                       "{}\n[TOOLS] Result: {"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[TOOLS] Iteration 2 of 15\n"), std::string::npos);
}

TEST_F(ChatTurn, ModelStuckInALoopHitsTheLimit) {
    server.set_script(respond(tool_call_stream("c", "now", "{}")));
    const std::string log = run("loop");
    EXPECT_EQ(server.received().size(), MAX_TOOL_ITERATIONS);
    EXPECT_NE(log.find("[TOOLS] Iteration 16 of 15\n"), std::string::npos);
    EXPECT_EQ(messages().back().content,
              "Error: Too many tool call iterations. The model may be stuck in a loop.");
    EXPECT_TRUE(messages().back().error);
    EXPECT_TRUE(notifier.sent().empty()) << "a failed turn is not announced";
}

TEST_F(ChatTurn, LimitTextCarriesTheLastToolErrorByMarker) {
    server.set_script(respond(tool_call_stream("c", "nope", "{}")));
    run("loop");
    EXPECT_EQ(messages().back().content,
              "Error: Too many tool call iterations. Last tool error: {\"error\":\"Unknown "
              "function: nope\"}");

    // A successful result that merely contains the marker counts too.
    int calls = 0;
    services.execute_tool = [&](const ToolCall& call, const std::optional<std::string>&, bool) {
        ++calls;
        return ChatMessage{"tool", calls == 1 ? R"({"status":"error"})" : R"({"ok":true})",
                           std::nullopt, call.id};
    };
    run("again");
    EXPECT_EQ(messages().back().content,
              "Error: Too many tool call iterations. Last tool error: {\"status\":\"error\"}");
}

TEST_F(ChatTurn, ErrorAfterSomeContentReplacesIt) {
    server.set_script(Script{.pieces = {{chunk("SOME TEXT ")}}, .drop = true});
    run("hi");
    const std::string reply = messages().back().content;
    EXPECT_EQ(reply.rfind("Error: error reading the response body: ", 0), 0u) << reply;
    EXPECT_EQ(reply.find("SOME TEXT"), std::string::npos);
    EXPECT_EQ(view.events().back(), "error " + reply);
    EXPECT_TRUE(messages().back().error);
    EXPECT_TRUE(notifier.sent().empty()) << "a failure is not announced as an answer";
}

// A limit ends the turn as a stop would, the text so far kept as a reply; the error naming the
// limit follows as an error reply of its own. A failed turn is not announced.
TEST_F(ChatTurn, AnswerPastALimitKeepsItsTextAndAddsTheError) {
    services.client_template.stream_limits.text = 10;
    server.set_script(respond(chunk("12345") + chunk("67890") + chunk("X") + DONE));
    run("count");
    const std::string error =
        "Error: the answer was cut off: its text is longer than the limit of 10 bytes";
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1].content, "1234567890");
    EXPECT_EQ(stored[2].content, error);
    EXPECT_EQ(stored[2].role, MessageRole::Assistant);
    EXPECT_FALSE(stored[1].error);
    EXPECT_TRUE(stored[2].error);
    EXPECT_EQ(view.events(),
              (Events{"show Thinking...", "text 12345", "text 67890", "remove Thinking...",
                      "bubble Quorvel: 1234567890", "error " + error}));
    EXPECT_EQ(saved_ids(), (Events{id, id}));  // the message, then both replies at once
    EXPECT_TRUE(notifier.sent().empty());
}

// A chunk whose text holds half of a surrogate pair keeps its text; the half shows as U+FFFD.
TEST_F(ChatTurn, LoneSurrogateInAChunkKeepsTheRestOfItsText) {
    server.set_script(respond(chunk(R"(Smile \ud83d and the rest)") + chunk(" stays.") + DONE));
    run("hi");
    EXPECT_EQ(messages().back().content, "Smile \uFFFD and the rest stays.");
}

// The chat endpoint and a fetched page both carry a user name, a password and a line break:
// every line the turn logs stays one line and shows neither.
TEST_F(ChatTurn, UrlSecretsAndLineBreaksNeverReachTheLog) {
    httplib::Server pages;
    pages.Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("page", "text/plain");
    });
    const int port = pages.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { pages.listen_after_bind(); });
    while (!pages.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::string page = "http://bob:pag3pw@127.0.0.1:" + std::to_string(port) + "/a\r\nb";
    with_state_write(state, [&](AppState& s) {
        s.settings.api_base_url = "http://ann:s3cret@" + server.base_url().substr(7);
        s.settings.built_in_tools.http_enabled = true;
        s.settings.built_in_tools.http_restrict_to_public_ips = false;
    });
    const std::string arguments = nlohmann::json(nlohmann::json({{"url", page}}).dump()).dump();
    server.set_scripts(
        {respond(tool_call_stream("c", "http_get", arguments.substr(1, arguments.size() - 2))),
         respond(content_stream("fetched"))});
    const std::string log = run("fetch it");
    pages.stop();
    serving.join();

    EXPECT_EQ(messages().back().content, "fetched");
    const std::string masked_page = "http://***@127.0.0.1:" + std::to_string(port) + "/a%0D%0Ab";
    EXPECT_NE(log.find("[HTTP] Starting request to URL: " + masked_page + "\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[API] Making POST request to http://***@127.0.0.1:"), std::string::npos)
        << log;
    for (const char* secret : {"s3cret", "pag3pw", "bob:", "ann:"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("[")) << "a line split off: " << line;
}

TEST_F(ChatTurn, ServiceErrorBecomesTheReply) {
    server.set_script(Script{.status = 401,
                             .content_type = "application/json",
                             .pieces = {{"{\"error\":\"bad key\"}"}},
                             .chunked = false});
    run("hi");
    EXPECT_EQ(messages().back().content,
              "Error: API error 401 Unauthorized: {\"error\":\"bad key\"}");
}

TEST_F(ChatTurn, WithoutAKeyOnlyTheNoticeIsShown) {
    with_state_write(state, [](AppState& s) { s.api_key.reset(); });
    run("hello?");
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(saved_ids(), Events{id});  // the message it keeps
    EXPECT_TRUE(notifier.sent().empty());
    EXPECT_EQ(view.events(),
              (Events{"show Thinking...", "remove Thinking...",
                      "bubble System: No API key configured. Please set your API key in "
                      "Preferences."}));
}

TEST_F(ChatTurn, EmptyAnswerRemovesTheProgressBubbleAndStoresNothing) {
    server.set_script(respond("data: [DONE]\n\n"));
    run("hi");
    EXPECT_EQ(messages().size(), 1u);
    EXPECT_EQ(saved_ids(), Events{id});  // the message only
    EXPECT_EQ(view.events(), (Events{"show Thinking...", "remove Thinking..."}));
}

TEST_F(ChatTurn, ReplyBelongsToTheConversationItWasSentFrom) {
    server.set_scripts(
        {respond(tool_call_stream("c", "now", "{}")), respond(content_stream("done"))});
    std::string other;
    services.execute_tool = [&](const ToolCall& call, const std::optional<std::string>& uid,
                                bool restrict) {
        // While the turn runs, the user changes the model and switches to a new conversation.
        with_state_write(state, [&](AppState& s) {
            s.settings.model = "changed-model";
            s.conversations.push_back(new_conversation_record(2));
            s.current_conversation_id = other = s.conversations.back().id;
        });
        return execute_tool_call(call, uid, restrict);
    };
    run("hi");
    EXPECT_EQ(request(0)["model"], "quorvel-apex");
    EXPECT_EQ(request(1)["model"], "quorvel-apex");  // the copy taken at the start
    ASSERT_EQ(messages(0).size(), 2u);
    EXPECT_EQ(messages(0)[1].content, "done");
    EXPECT_TRUE(messages(1).empty());
    EXPECT_EQ(saved_ids(), (Events{id, id}));
    EXPECT_EQ(view.named(), Events{id});  // every page update went to its own page
}

TEST_F(ChatTurn, ConversationDeletedMeanwhileDropsTheReply) {
    server.set_scripts(
        {respond(tool_call_stream("c", "now", "{}")), respond(content_stream("late"))});
    services.execute_tool = [&](const ToolCall& call, const std::optional<std::string>& uid,
                                bool restrict) {
        with_state_write(state, [&](AppState& s) { s.conversations.clear(); });
        return execute_tool_call(call, uid, restrict);
    };
    const std::string log = run("hi");
    EXPECT_TRUE(with_state_read(state, [](const AppState& s) { return s.conversations.empty(); }));
    EXPECT_NE(log.find("[API] Conversation " + id + " was deleted; the reply is dropped\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(saved_ids(), Events{id});  // the message, not the reply
    EXPECT_TRUE(notifier.sent().empty());
    EXPECT_FALSE(view.saw("bubble Quorvel: late"));

    // A conversation already gone when the turn starts asks nothing at all.
    const std::string log2 = run("anyone?");
    EXPECT_EQ(server.received().size(), 2u);
    EXPECT_NE(log2.find("[API] Conversation " + id + " no longer exists; the message is dropped\n"),
              std::string::npos)
        << log2;
}

TEST_F(ChatTurn, ManySmallPiecesAreReportedOneByOne) {
    // Each piece is handed on alone, so a long answer costs the window linear work.
    std::string body;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        body += chunk(i % 2 ? "b" : "a");
        expected += i % 2 ? "b" : "a";
    }
    server.set_script(respond(body + DONE));
    run("long");
    const auto events = view.events();
    size_t pieces = 0;
    for (const auto& e : events) pieces += e == "text a" || e == "text b";
    EXPECT_EQ(pieces, 2000u);
    EXPECT_EQ(messages().back().content, expected);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The roles and texts of a request's messages, "role: text" each.
std::vector<std::string> history_of(const nlohmann::json& body) {
    std::vector<std::string> out;
    for (const auto& m : body["messages"])
        out.push_back(m["role"].get<std::string>() + ": " + m.value("content", std::string()));
    return out;
}

std::vector<std::string> texts_of(const std::vector<Message>& messages) {
    std::vector<std::string> out;
    for (const Message& m : messages) out.push_back(m.content);
    return out;
}

const Script FAILS_500{.status = 500,
                       .content_type = "application/json",
                       .pieces = {{"{\"error\":\"down\"}"}},
                       .chunked = false};

TEST_F(ChatTurn, FailureIsAMarkedReplyNeverSentAgainAndRetryReplacesIt) {
    server.set_scripts(
        {FAILS_500, respond(content_stream("Second")), respond(content_stream("Recovered"))});
    run("first");
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_TRUE(messages()[1].error);
    EXPECT_EQ(messages()[1].content,
              "Error: API error 500 Internal Server Error: {\"error\":\"down\"}");
    EXPECT_TRUE(notifier.sent().empty());

    // A later message: the error reply stays in the conversation but not in the request.
    run("second");
    EXPECT_EQ(history_of(request(1)), (Events{"user: first", "user: second"}));
    EXPECT_FALSE(messages()[3].error);

    // Retry of a failed last turn: the same history again, the error replaced, not kept.
    with_state_write(state, [&](AppState& s) {
        auto& m = s.conversations[0].messages;
        m.pop_back();  // "Second"
        m.push_back(new_message(MessageRole::Assistant, "Error: boom"));
        m.back().error = true;
    });
    run(TurnStart::regenerate());
    EXPECT_EQ(history_of(request(2)), (Events{"user: first", "user: second"}));
    const auto stored = messages();
    EXPECT_EQ(texts_of(stored), (Events{"first", stored[1].content, "second", "Recovered"}));
    EXPECT_FALSE(stored[3].error);
    EXPECT_EQ(version_count(stored[3]), 1u) << "an error replaced by Retry is not a version";
    EXPECT_EQ(notifier.sent(),
              (Events{"Quorvel responded | Second", "Quorvel responded | Recovered"}));
}

TEST_F(ChatTurn, RegenerateAsksWithTheHistoryUpToTheLastQuestionAndKeepsTheOldAnswer) {
    server.set_scripts({respond(content_stream("A1")), respond(content_stream("B1")),
                        respond(content_stream("B2"))});
    run("a");
    run("b");
    run(TurnStart::regenerate());
    EXPECT_EQ(history_of(request(2)), (Events{"user: a", "assistant: A1", "user: b"}));
    auto stored = messages();
    EXPECT_EQ(texts_of(stored), (Events{"a", "A1", "b", "B2"}));
    ASSERT_EQ(version_count(stored[3]), 2u);
    EXPECT_EQ(stored[3].version_index, 1u);
    EXPECT_EQ(saved_ids().back(), id);

    // The shown version is the one later requests carry.
    with_state_write(state, [](AppState& s) { show_version(s.conversations[0].messages, 3, 0); });
    EXPECT_EQ(texts_of(messages()), (Events{"a", "A1", "b", "B1"}));
    server.set_script(respond(content_stream("C1")));
    run("c");
    EXPECT_EQ(history_of(request(3)),
              (Events{"user: a", "assistant: A1", "user: b", "assistant: B1", "user: c"}));

    // Regenerate with nothing stored after the last question simply asks.
    with_state_write(state, [](AppState& s) { s.conversations[0].messages.pop_back(); });
    run(TurnStart::regenerate());
    EXPECT_EQ(texts_of(messages()).back(), "C1");
    EXPECT_EQ(version_count(messages().back()), 1u);
}

TEST_F(ChatTurn, EditReplacesTheMessageAndWhatFollowedKeepingItAsAVersion) {
    server.set_scripts({respond(content_stream("A1")), respond(content_stream("B1")),
                        respond(content_stream("A2"))});
    run("a");
    run("b");
    run(TurnStart::edit(0, "a, edited"));
    EXPECT_EQ(history_of(request(2)), (Events{"user: a, edited"}));
    auto stored = messages();
    EXPECT_EQ(texts_of(stored), (Events{"a, edited", "A2"}));
    ASSERT_EQ(version_count(stored[0]), 2u);
    EXPECT_EQ(texts_of(stored[0].versions[0].messages), (Events{"a", "A1", "b", "B1"}));

    // The whole earlier course comes back as one version.
    with_state_write(state, [](AppState& s) { show_version(s.conversations[0].messages, 0, 0); });
    EXPECT_EQ(texts_of(messages()), (Events{"a", "A1", "b", "B1"}));
    EXPECT_EQ(texts_of(messages()[0].versions[0].messages), (Events{"a, edited", "A2"}));
}

TEST_F(ChatTurn, StartsThatDoNotFitAskNothing) {
    server.set_script(respond(content_stream("A1")));
    run("a");
    const std::vector<TurnStart> misfits = {TurnStart::edit(1, "not a user message"),
                                            TurnStart::edit(7, "past the end")};
    for (const TurnStart& start : misfits) {
        const std::string log = run(start);
        EXPECT_NE(log.find("Nothing sent"), std::string::npos) << log;
    }
    with_state_write(state, [](AppState& s) { s.conversations[0].messages.clear(); });
    run(TurnStart::regenerate());
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(view.events().back(), "remove Thinking...");
}

}  // namespace
}  // namespace quorvel
