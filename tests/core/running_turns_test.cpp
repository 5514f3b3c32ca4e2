// Running turns on their own threads and stopping them, against a chat server on loopback
// that streams slowly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/chat/running_turns.h"
#include "fixtures/stream_server.h"
#include "support/chat_stream.h"
#include "support/recording_view.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using namespace test::chat_stream;
using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;

// Polls until `done` holds or `limit` passes; returns whether it held.
template <class F>
bool wait_until(F&& done, std::chrono::milliseconds limit = 10s) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class RunningTurnsTest : public testing::Test {
  protected:
    RunningTurnsTest() {
        AppState initial;
        initial.api_key = "sk-turn";
        initial.settings.api_base_url = server.base_url();
        initial.conversations = {new_conversation_record(1), new_conversation_record(2)};
        a = initial.conversations[0].id;
        b = initial.conversations[1].id;
        state = make_shared_state(std::move(initial));
        testing::internal::CaptureStderr();
    }
    ~RunningTurnsTest() override {
        // Turns still running would outlive the view; a test that fails leaves none behind.
        EXPECT_TRUE(turns.stop_all_and_wait(10s));
        (void)testing::internal::GetCapturedStderr();
    }

    TurnServices services() {
        TurnServices s(view, notifier);
        s.schedule_save = [this](const SharedState&, std::string id) {
            std::lock_guard lock(mutex);
            saved.push_back(std::move(id));
        };
        return s;
    }

    void send(const std::string& id, const std::string& text) {
        view.show_indicator(id, "Thinking...");  // as the send path does
        ASSERT_TRUE(turns.start(state, id, text, services()));
    }

    std::vector<Message> messages(const std::string& id) {
        return with_state_read(state, [&](const AppState& s) {
            for (const Conversation& c : s.conversations)
                if (c.id == id) return c.messages;
            return std::vector<Message>{};
        });
    }

    std::vector<std::string> saved_ids() {
        std::lock_guard lock(mutex);
        return saved;
    }

    test::StreamServer server;
    test::RecordingView view;
    test::RecordingNotifier notifier;
    SharedState state;
    std::string a, b;
    std::mutex mutex;
    std::vector<std::string> saved;
    RunningTurns turns;  // last: stopped first
};

TEST_F(RunningTurnsTest, StopMidStreamKeepsTheTextSoFar) {
    server.set_script({.pieces = {{chunk("Hello ") + chunk("world"), 30s}, {DONE}}});
    send(a, "hi");
    ASSERT_TRUE(wait_until([&] { return view.saw("text world"); }));
    EXPECT_TRUE(turns.is_running(a));
    EXPECT_FALSE(turns.is_running(b));

    const auto asked = Clock::now();
    turns.stop(a);
    ASSERT_TRUE(wait_until([&] { return !turns.is_running(a); }, 5s));
    const auto took = Clock::now() - asked;
    EXPECT_LT(took, 5s);  // not the 30 s the server would keep still; room for a loaded machine
    RecordProperty("stop_to_end_ms", static_cast<int>(took / 1ms));

    const auto stored = messages(a);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].role, MessageRole::Assistant);
    EXPECT_EQ(stored[1].content, "Hello world");
    EXPECT_EQ(saved_ids(), (Events{a, a}));  // the message, then the reply
    EXPECT_EQ(view.events(), (Events{"show Thinking...", "text Hello ", "text world",
                                     "remove Thinking...", "bubble Quorvel: Hello world"}));
    EXPECT_TRUE(notifier.sent().empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[API] Turn stopped by the user\n"),
              std::string::npos);
    testing::internal::CaptureStderr();
}

// Two turns of one conversation would interleave their requests and replies: a second start
// while the first runs starts nothing; the listener hears each start and end.
TEST_F(RunningTurnsTest, OneTurnPerConversationAtATime) {
    std::mutex heard_mutex;
    Events heard;
    turns.set_listener([&](const std::string& id) {
        std::lock_guard lock(heard_mutex);
        heard.push_back(id == a ? "a" : "b");
    });
    server.set_script({.pieces = {{chunk("slow"), 300ms}, {DONE}}});
    send(a, "first");
    EXPECT_FALSE(turns.start(state, a, "second", services()));
    send(b, "elsewhere");  // another conversation starts freely
    ASSERT_TRUE(wait_until([&] { return !turns.is_running(a) && !turns.is_running(b); }));
    turns.set_listener(nullptr);

    const auto stored = messages(a);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].content, "first");
    EXPECT_EQ(stored[1].content, "slow");
    EXPECT_EQ(server.received().size(), 2u);
    std::lock_guard lock(heard_mutex);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "a"), 2) << "started and ended";
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "b"), 2);

    // Once it has ended, the conversation takes its next turn.
    send(a, "second");
    ASSERT_TRUE(wait_until([&] { return !turns.is_running(a); }));
    EXPECT_EQ(messages(a).size(), 4u);
}

TEST_F(RunningTurnsTest, StopAllAndWaitEndsSilentTurnsWellWithinTheBound) {
    server.set_script({.pieces = {{"", 30s}, {DONE}}});  // the head, then nothing
    send(a, "one");
    send(b, "two");
    ASSERT_TRUE(wait_until([&] { return server.received().size() == 2; }));
    EXPECT_TRUE(turns.is_running(a));
    EXPECT_TRUE(turns.is_running(b));

    const auto asked = Clock::now();
    EXPECT_TRUE(turns.stop_all_and_wait(10s));
    const auto took = Clock::now() - asked;
    EXPECT_LT(took, 5s);  // not the 30 s the server would keep still; room for a loaded machine
    RecordProperty("stop_all_ms", static_cast<int>(took / 1ms));

    EXPECT_FALSE(turns.is_running(a));
    EXPECT_FALSE(turns.is_running(b));
    EXPECT_EQ(messages(a).size(), 1u);  // the user's message only: no text had arrived
    EXPECT_EQ(messages(b).size(), 1u);
    // The messages, marked for the quitting save (the two turns run in either order).
    EXPECT_THAT(saved_ids(), testing::UnorderedElementsAre(a, b));
    EXPECT_TRUE(notifier.sent().empty());
    EXPECT_EQ(view.events(), (Events{"show Thinking...", "show Thinking...", "remove Thinking...",
                                     "remove Thinking..."}));
    // Once quitting has begun, no new turn starts.
    EXPECT_FALSE(turns.start(state, a, "late", services()));
    EXPECT_EQ(messages(a).size(), 1u);
}

TEST_F(RunningTurnsTest, StopDuringToolsSkipsTheRemainingCalls) {
    server.set_script(
        {.pieces = {
             {chunk("Checking.") +
              R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[)"
              R"({"id":"c1","function":{"name":"now","arguments":"{}"}},)"
              R"({"id":"c2","function":{"name":"now","arguments":"{}"}}]}}]})"
              "\n\n" +
              DONE}}});
    std::atomic<int> executed = 0;
    TurnServices s = services();
    s.execute_tool = [&](const ToolCall& call, const std::optional<std::string>&, bool) {
        ++executed;
        turns.stop(a);  // the user presses Stop while the first tool runs
        return ChatMessage{"tool", R"({"ok":true})", std::nullopt, call.id};
    };
    view.show_indicator(a, "Thinking...");
    ASSERT_TRUE(turns.start(state, a, "time?", s));
    ASSERT_TRUE(wait_until([&] { return !turns.is_running(a); }));

    EXPECT_EQ(executed.load(), 1);
    EXPECT_EQ(server.received().size(), 1u);
    // The progress bubble showed "Checking." when the turn was stopped: that is its reply.
    EXPECT_EQ(messages(a).back().content, "Checking.");
    EXPECT_EQ(view.events().back(), "bubble Quorvel: Checking.");
    EXPECT_TRUE(notifier.sent().empty());
    EXPECT_EQ(saved_ids(), (Events{a, a}));
}

}  // namespace
}  // namespace quorvel
