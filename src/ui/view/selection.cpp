/*
 * Works out, for a selection, which characters of one piece of one message it covers.
 */
#include "ui/view/selection.h"

namespace quorvel::ui {

std::optional<PieceRange> Selection::range(uint32_t message, uint32_t piece) const {
    if (!touches(message)) return std::nullopt;
    const TextPoint& from = first();
    const TextPoint& to = last();
    // A piece between the first and last points is selected whole, and only an endpoint's own
    // piece is cut at its offset.
    PieceRange range{0, PieceRange::TO_END};
    if (from.message == message) {
        if (piece < from.piece) return std::nullopt;
        if (piece == from.piece) range.from = from.offset;
    }
    if (to.message == message) {
        if (piece > to.piece) return std::nullopt;
        if (piece == to.piece) range.to = to.offset;
    }
    if (range.to <= range.from) return std::nullopt;
    return range;
}

}  // namespace quorvel::ui
