// What a chat turn does to its conversation before it asks the chat service (add the user's new
// message, ask again for the last answer, or replace one of the user's messages), and where its
// reply goes when it arrives.
//
// Example (under the state lock):
//   auto place = begin_turn(conversation.messages, TurnStart::regenerate());
//   ... ask with request_history(conversation.messages, *place) ...
//   place_reply(conversation.messages, *place, {new_message(MessageRole::Assistant, answer)});
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/state/app_state.h"
#include "core/state/versions.h"

namespace quorvel {

struct TurnStart {
    enum class Kind {
        /// Appends the user's message and asks.
        Send,
        /// Asks again with the history up to the last user message. What followed it is kept
        /// as an earlier version of the new answer, unless it was nothing but error replies
        /// (Retry), which the new answer replaces.
        Regenerate,
        /// Replaces the user's message `index` and everything after it by the new text (what is
        /// replaced is kept as an earlier version) and asks.
        Edit,
    };
    Kind kind = Kind::Send;
    std::string text;  ///< Send, Edit: the user's message
    size_t index = 0;  ///< Edit: the place of the user's message replaced

    static TurnStart send(std::string text) { return {Kind::Send, std::move(text), 0}; }
    static TurnStart regenerate() { return {Kind::Regenerate, {}, 0}; }
    static TurnStart edit(size_t index, std::string text) {
        return {Kind::Edit, std::move(text), index};
    }
};

/// Where a turn's reply goes: the messages from `index` on are replaced by it (none are when
/// `index` is the end), and kept as a version of its place or not.
struct ReplyPlace {
    size_t index = 0;
    KeepReplaced keep = KeepReplaced::Yes;
};

/// Applies the start of a turn to the conversation's messages: Send appends the user's message;
/// Edit puts the new text in place of user message `index`, what stood from there on kept as a
/// version; Regenerate changes nothing until the reply arrives, so a turn that ends without one
/// loses nothing. Fails, changing nothing, when Edit names no user message or Regenerate finds
/// none to answer.
Result<ReplyPlace> begin_turn(std::vector<Message>& messages, TurnStart what);

/// The messages a turn sends to the model: those before the reply's place, error replies left
/// out (the model must not read the program's failures as its own words).
std::vector<const Message*> request_history(const std::vector<Message>& messages,
                                            const ReplyPlace& place);

/// Stores a turn's replies (in order; never empty) at their place: the first takes over the
/// place, the rest follow it.
void place_reply(std::vector<Message>& messages, const ReplyPlace& place,
                 std::vector<Message> replies);

}  // namespace quorvel
