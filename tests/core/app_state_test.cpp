/*
 * Tests the application state: the defaults of a fresh settings object, the helpers that build
 * conversations and messages, and the lock around the shared state. ensure_current_conversation
 * adds a conversation whenever the current id matches none and makes it current.
 * current_conversation_copy only returns a copy, and append_message writes to the first
 * conversation whose id matches. with_state_write and with_state_read run a callback on the shared
 * state and hand back its result, and the last test counts on writes from several threads all
 * arriving.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/state/app_state.h"

namespace quorvel {
namespace {

// Optional fields start empty, so an unset max_tokens or system prompt can be told apart from a
// set one. Of the built-in tools only time starts enabled, and HTTP is already limited to public
// addresses even though it is off.
TEST(AppStateDefaults, MatchTheDocumentedValues) {
    const AppSettings s;
    EXPECT_EQ(s.model, "quorvel-apex");
    EXPECT_EQ(s.temperature, 0.7f);
    EXPECT_FALSE(s.max_tokens.has_value());
    EXPECT_TRUE(s.mcp_servers.empty());
    EXPECT_FALSE(s.system_prompt.has_value());
    const BuiltInToolsSettings& t = s.built_in_tools;
    EXPECT_FALSE(t.calendar_enabled);
    EXPECT_FALSE(t.email_enabled);
    EXPECT_TRUE(t.time_enabled);
    EXPECT_FALSE(t.default_calendar_uid.has_value());
    EXPECT_FALSE(t.http_enabled);
    EXPECT_TRUE(t.http_restrict_to_public_ips);
}

TEST(Conversations, NewRecordIsFreshAndUnattached) {
    const Conversation c = new_conversation_record(5);
    EXPECT_EQ(c.title, "New Conversation");
    EXPECT_TRUE(c.messages.empty());
    EXPECT_EQ(c.created_at, c.updated_at);
    EXPECT_EQ(c.file_number, 5u);
    // Two records made with the same file number still get different ids, so the id does not come
    // from the number.
    EXPECT_NE(c.id, new_conversation_record(5).id);

    const Message m = new_message(MessageRole::Assistant, "hi");
    EXPECT_EQ(m.role, MessageRole::Assistant);
    EXPECT_EQ(m.content, "hi");
    // Only the length of the message id is checked, not its form.
    EXPECT_EQ(m.id.size(), 36u);
    EXPECT_EQ(to_string(MessageRole::System), "system");
    EXPECT_EQ(to_string(MessageRole::User), "user");
    EXPECT_EQ(to_string(MessageRole::Assistant), "assistant");
}

TEST(Conversations, EnsureCurrentCreatesOnlyWhenNeeded) {
    AppState state;
    const std::string first = ensure_current_conversation(state);
    ASSERT_EQ(state.conversations.size(), 1u);
    EXPECT_EQ(state.conversations[0].file_number, 0u);
    EXPECT_EQ(state.conversations[0].title, "New Conversation");
    EXPECT_EQ(state.current_conversation_id, first);
    // A second call while the current id is valid returns that id and creates nothing.
    EXPECT_EQ(ensure_current_conversation(state), first);
    EXPECT_EQ(state.conversations.size(), 1u);

    // An id that no conversation carries counts as having no current conversation, so a second
    // record is created and becomes current.
    state.current_conversation_id = "gone";
    const std::string second = ensure_current_conversation(state);
    EXPECT_NE(second, first);
    EXPECT_EQ(state.conversations.size(), 2u);
    EXPECT_EQ(state.current_conversation_id, second);
}

TEST(Conversations, CurrentCopyNeverAddsToTheList) {
    AppState state;
    // With no conversations the copy is a new record with file number 0, but nothing is added to
    // the list.
    const Conversation fresh = current_conversation_copy(state);
    EXPECT_TRUE(state.conversations.empty());
    EXPECT_EQ(fresh.file_number, 0u);

    state.conversations.push_back(new_conversation_record(1));
    state.conversations.push_back(new_conversation_record(2));
    state.current_conversation_id = state.conversations[1].id;
    append_message(state, state.conversations[1].id, new_message(MessageRole::User, "q"));
    const Conversation copy = current_conversation_copy(state);
    EXPECT_EQ(copy.id, state.conversations[1].id);
    ASSERT_EQ(copy.messages.size(), 1u);
    EXPECT_EQ(copy.messages[0].content, "q");
}

TEST(Conversations, AppendGoesToTheFirstMatchOrNowhere) {
    AppState state;
    state.conversations.push_back(new_conversation_record(1));
    // The copy has the same id as the original, so the test shows that only the first match gets
    // the message and that an unknown id is ignored without error.
    state.conversations.push_back(state.conversations[0]);  // same id twice
    append_message(state, state.conversations[0].id, new_message(MessageRole::User, "a"));
    EXPECT_EQ(state.conversations[0].messages.size(), 1u);
    EXPECT_EQ(state.conversations[1].messages.size(), 0u);
    append_message(state, "no-such-id", new_message(MessageRole::User, "b"));
    EXPECT_EQ(state.conversations[0].messages.size(), 1u);
    EXPECT_EQ(state.conversations[1].messages.size(), 0u);
}

// Four threads each append 250 messages through with_state_write; a final count of exactly 1000
// shows that no append overwrote another.
TEST(SharedStateLock, WritersFromManyThreadsLoseNothing) {
    SharedState shared = make_shared_state({});
    const std::string id =
        with_state_write(shared, [](AppState& s) { return ensure_current_conversation(s); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                with_state_write(shared, [&](AppState& s) {
                    append_message(s, id, new_message(MessageRole::User, "m"));
                });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(with_state_read(shared,
                              [](const AppState& s) { return s.conversations[0].messages.size(); }),
              1000u);
}

}  // namespace
}  // namespace quorvel
