/*
 * Reads a conversation's messages under the shared state's read lock on every call, so a view sees
 * later changes and deletions without keeping copies. ready() is false only while the conversation
 * exists and its unread flag is set, and prepare() calls read_messages for that id.
 */
#include "ui/chat/StateMessageSource.h"

#include <algorithm>

#include "core/state/store.h"

namespace quorvel::ui {

StateMessageSource::StateMessageSource(SharedState state, std::string conversationId)
    : state_(std::move(state)), id_(std::move(conversationId)) {}

bool StateMessageSource::ready() const {
    return with_state_read(state_, [this](const AppState& s) {
        const Conversation* c = find_conversation(s, id_);
        // A deleted conversation counts as ready, since nothing is left to load and visit yields
        // nothing for it.
        return !c || !c->unread;
    });
}

void StateMessageSource::prepare() {
    read_messages(state_, id_);
}

void StateMessageSource::visit(size_t first, size_t last, const Visitor& visit) const {
    with_state_read(state_, [&](const AppState& s) {
        const Conversation* c = find_conversation(s, id_);
        if (!c) return;
        // The end is clamped to the message count: first 5 and last 20 on 8 messages visits 5 to
        // 7, and a first at or past the end visits none.
        last = std::min(last, c->messages.size());
        for (size_t i = first; i < last; ++i) {
            const Message& m = c->messages[i];
            // Error entries go out under ERROR_SENDER with the fourth field true, whatever their
            // role; the others are labelled by role and flagged only when the role is User.
            if (m.error)
                visit(i, MessageRef{ERROR_SENDER, m.content, false, true});
            else
                visit(i, MessageRef{role_label(m.role), m.content, m.role == MessageRole::User});
        }
    });
}

}  // namespace quorvel::ui
