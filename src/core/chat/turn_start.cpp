/*
 * Carries out the three kinds of turn start on a conversation's message list. begin_turn changes
 * the list (Regenerate leaves it as it is) and returns a ReplyPlace index. request_history reads
 * the messages before that index, and place_reply later stores the replies there. The index stays
 * meaningful only if the list is not changed between begin_turn and place_reply.
 */
#include "core/chat/turn_start.h"

#include <algorithm>
#include <iterator>

namespace quorvel {
namespace {

// The place of the last message from the user, or messages.size() when there is none.
size_t last_user_message(const std::vector<Message>& messages) {
    // Counts down from size() and reads i - 1 so the unsigned index never goes below zero: for
    // [User, Assistant], i = 2 reads index 1 and i = 1 returns 0.
    for (size_t i = messages.size(); i > 0; --i)
        if (messages[i - 1].role == MessageRole::User) return i - 1;
    return messages.size();
}

}  // namespace

Result<ReplyPlace> begin_turn(std::vector<Message>& messages, TurnStart what) {
    switch (what.kind) {
        case TurnStart::Kind::Send:
            messages.push_back(new_message(MessageRole::User, std::move(what.text)));
            // The place is the new end, right after the appended message, so nothing is replaced:
            // 3 messages become 4, and the place is 4.
            return ReplyPlace{messages.size(), KeepReplaced::Yes};
        case TurnStart::Kind::Edit: {
            // The bounds check comes first, so an index equal to size() fails without reading past
            // the end.
            if (what.index >= messages.size() || messages[what.index].role != MessageRole::User)
                return fail("the message to edit is not one of the user's");
            Message edited = new_message(MessageRole::User, std::move(what.text));
            supersede(edited, take_from(messages, what.index), KeepReplaced::Yes);
            messages.push_back(std::move(edited));
            return ReplyPlace{messages.size(), KeepReplaced::Yes};
        }
        case TurnStart::Kind::Regenerate: {
            const size_t user = last_user_message(messages);
            if (user == messages.size()) return fail("there is no message to answer again");
            // The range is empty when the user message is last, and all_of then gives true
            // (KeepReplaced::No). [User, error] also gives No, while [User, Assistant] gives Yes.
            const bool only_errors =
                std::all_of(messages.begin() + static_cast<ptrdiff_t>(user) + 1, messages.end(),
                            [](const Message& m) { return m.error; });
            return ReplyPlace{user + 1, only_errors ? KeepReplaced::No : KeepReplaced::Yes};
        }
    }
    // Reached only for a kind value outside the enumerators.
    return fail("unknown turn");
}

std::vector<const Message*> request_history(const std::vector<Message>& messages,
                                            const ReplyPlace& place) {
    std::vector<const Message*> history;
    // The clamp keeps a place past the end from indexing out of range.
    const size_t end = std::min(place.index, messages.size());
    for (size_t i = 0; i < end; ++i)
        if (!messages[i].error) history.push_back(&messages[i]);
    return history;
}

void place_reply(std::vector<Message>& messages, const ReplyPlace& place,
                 std::vector<Message> replies) {
    // Returning early leaves the messages from place.index untouched when there is no reply.
    if (replies.empty()) return;
    supersede(replies.front(), take_from(messages, place.index), place.keep);
    std::move(replies.begin(), replies.end(), std::back_inserter(messages));
}

}  // namespace quorvel
