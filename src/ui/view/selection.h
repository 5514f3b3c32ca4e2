// A text selection over a conversation: two points, each a message, a piece of that message's
// text (long messages are shown in pieces) and a character offset in that piece. No Qt here.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>
#include <optional>

namespace quorvel::ui {

/// A place between two characters of a conversation's shown text.
struct TextPoint {
    uint32_t message = 0;  ///< the message's index (the live answer counts as the last one)
    uint32_t piece = 0;    ///< the piece of the message's text
    int32_t offset = 0;    ///< characters (UTF-16 units) into the piece

    auto operator<=>(const TextPoint&) const = default;

    /// Before the first character of `message`.
    static TextPoint start(uint32_t message) { return {message, 0, 0}; }
    /// After the last character of `message`, whatever its pieces.
    static TextPoint end(uint32_t message) {
        return {message, std::numeric_limits<uint32_t>::max(), 0};
    }
};

/// The part of one piece a selection covers: [from, to), `to` past the end meaning "to its end".
struct PieceRange {
    int32_t from = 0;
    int32_t to = 0;
    static constexpr int32_t TO_END = std::numeric_limits<int32_t>::max();
};

/// Where the mouse went down (anchor) and where it is now (head); empty when they meet.
struct Selection {
    TextPoint anchor;
    TextPoint head;

    bool empty() const { return anchor == head; }
    /// The earlier point.
    const TextPoint& first() const { return anchor < head ? anchor : head; }
    /// The later point.
    const TextPoint& last() const { return anchor < head ? head : anchor; }
    /// Whether any text of `message` is selected (its whole text or a part).
    bool touches(uint32_t message) const {
        return !empty() && first().message <= message && message <= last().message;
    }
    /// The selected part of `piece` of `message`, if any.
    std::optional<PieceRange> range(uint32_t message, uint32_t piece) const;

    /// Collapsed at `point`.
    static Selection at(TextPoint point) { return {point, point}; }
    /// The whole of `message`.
    static Selection whole(uint32_t message) {
        return {TextPoint::start(message), TextPoint::end(message)};
    }
};

}  // namespace quorvel::ui
