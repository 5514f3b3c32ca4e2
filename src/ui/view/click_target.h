// What a click on a message's text does, besides placing the selection: the extension point for
// clickable things inside a message (a link today; a code block's copy button, a task box...).
// A new kind is a new alternative here, found by ConversationView::targetAt and acted on by
// ConversationView::activate.
#pragma once

#include <QString>
#include <cstddef>
#include <variant>

namespace quorvel::ui {

/// A link in the text: its target as the document's anchor carries it.
struct LinkTarget {
    QString href;
    bool operator==(const LinkTarget&) const = default;
};

/// A code block's Copy button: the block's frame (its first position) in piece `piece` of row
/// `row`.
struct CopyCodeTarget {
    int row = -1;
    size_t piece = 0;
    int frame = -1;
    bool operator==(const CopyCodeTarget&) const = default;
};

/// Nothing to act on (plain text or empty room).
using NoTarget = std::monostate;

/// The thing under a point that a click acts on.
using ClickTarget = std::variant<NoTarget, LinkTarget, CopyCodeTarget>;

}  // namespace quorvel::ui
