/*
 * Helpers over AppState: finding conversations by id, naming roles, and creating messages and
 * conversations with a fresh UUID and the current UTC time. Message count, last id and activity
 * are read from the unread summary when a conversation has one, and from its messages otherwise.
 */
#include "core/state/app_state.h"

#include <algorithm>

#include "core/state/store.h"
#include "core/state/uuid.h"

namespace quorvel {
namespace {

const Conversation* find_current(const AppState& state) {
    if (!state.current_conversation_id) return nullptr;
    return find_conversation(state, *state.current_conversation_id);
}

}  // namespace

// Linear search that returns the first conversation with the id, so with a repeated id only the
// earliest is found.
const Conversation* find_conversation(const AppState& state, std::string_view id) {
    auto& list = state.conversations;
    auto it =
        std::find_if(list.begin(), list.end(), [&](const Conversation& c) { return c.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Reuses the const search and returns a mutable pointer into the same vector.
Conversation* find_conversation(AppState& state, std::string_view id) {
    return const_cast<Conversation*>(find_conversation(std::as_const(state), id));
}

std::string_view to_string(MessageRole role) {
    switch (role) {
        case MessageRole::System:
            return "system";
        case MessageRole::User:
            return "user";
        case MessageRole::Assistant:
            return "assistant";
    }
    // Reached only for a value outside the enumerators; it falls back to the user role.
    return "user";
}

std::string_view role_label(MessageRole role) {
    switch (role) {
        case MessageRole::System:
            return "System";
        case MessageRole::User:
            return "You";
        case MessageRole::Assistant:
            return "Quorvel";
    }
    return "You";
}

size_t message_count(const Conversation& conversation) {
    // When unread is set, its count is used even if some messages are loaded.
    return conversation.unread ? conversation.unread->count : conversation.messages.size();
}

std::string_view last_message_id(const Conversation& conversation) {
    if (conversation.unread) return conversation.unread->last_id;
    return conversation.messages.empty() ? std::string_view() : conversation.messages.back().id;
}

Timestamp last_activity(const Conversation& conversation) {
    // An unread summary with a count of 0 falls through to the loaded messages.
    if (conversation.unread && conversation.unread->count > 0)
        return std::max(conversation.updated_at, conversation.unread->last_timestamp);
    if (conversation.messages.empty()) return conversation.updated_at;
    return std::max(conversation.updated_at, conversation.messages.back().timestamp);
}

SharedState make_shared_state(AppState state) {
    auto shared = std::make_shared<GuardedState>();
    shared->state = std::move(state);
    return shared;
}

Message new_message(MessageRole role, std::string content) {
    Message message;
    message.id = new_uuid_v4();
    message.role = role;
    message.content = std::move(content);
    message.timestamp = now_utc();
    return message;
}

Conversation new_conversation_record(uint32_t file_number) {
    const Timestamp now = now_utc();
    // Both timestamps take the same now.
    return Conversation{new_uuid_v4(), "New Conversation", {}, now, now, file_number};
}

std::string ensure_current_conversation(AppState& state) {
    if (const Conversation* current = find_current(state)) return current->id;
    // When there is no current conversation, or its id is no longer found, a new one with file
    // number 0 is appended and made current.
    state.conversations.push_back(new_conversation_record(0));
    state.current_conversation_id = state.conversations.back().id;
    return state.conversations.back().id;
}

Conversation current_conversation_copy(const AppState& state) {
    if (const Conversation* current = find_current(state)) return *current;
    // Returns a fresh record without adding it to the state, so each call gives a different id.
    return new_conversation_record(0);
}

void append_message(AppState& state, std::string_view conversation_id, Message message) {
    if (Conversation* c = find_conversation(state, conversation_id)) {
        // An unknown conversation id is ignored. Otherwise read_messages(*c) runs before the push,
        // so the new message joins the conversation's full list.
        read_messages(*c);
        c->messages.push_back(std::move(message));
    }
}

}  // namespace quorvel
