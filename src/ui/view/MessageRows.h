// The vertical layout of a conversation view: every message's text height (measured where it
// has been laid out, estimated from its length where not), where each bubble starts, and the
// formatted pieces of the texts in sight, made on demand through a capped cache. The answer
// being received is the row after the last message; it grows at its end.
#pragma once

#include <QTextDocument>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/view/LayoutCache.h"
#include "ui/view/height_index.h"
#include "ui/view/message_list.h"
#include "ui/view/text_pieces.h"

namespace quorvel::ui {

class LiveAnswerDocument;

/// Rows 0 to messageCount() - 1 are the list's messages; while an answer is received, row
/// messageCount() is that answer (the live row). A row's text is shown in pieces (one for any
/// text of normal length). Heights here are text heights; `slotExtra`, given at construction,
/// is what a message's slot adds around its text (bubble margins and the gap to the next).
///
/// Nothing here walks every message on a change: a height changes in O(log n), a message is
/// laid out only when asked for (the rows in sight) or by measureSome, which measures a slice
/// of the others in a time budget.
class MessageRows {
  public:
    MessageRows(const MessageList& list, int slotExtra, LayoutCache::Limits limits);
    ~MessageRows();
    MessageRows(const MessageRows&) = delete;
    MessageRows& operator=(const MessageRows&) = delete;

    /// The width texts wrap at, and the font metrics estimates use. A new width keeps the
    /// heights measured so far as estimates until the messages are laid out again.
    void setTextWidth(int width, int lineHeight, double charWidth);
    int textWidth() const { return textWidth_; }

    /// Takes the messages the list gained since the last call (or re-estimates every stored one
    /// once the list has loaded them).
    void sync();

    size_t messageCount() const { return heights_.size(); }
    /// Whether an answer is being received (the live row is there, with text or not).
    bool hasLive() const { return live_ != nullptr; }
    /// messageCount(), plus one while an answer is received.
    size_t rowCount() const { return heights_.size() + (live_ ? 1 : 0); }
    bool isLive(size_t row) const { return live_ && row == heights_.size(); }

    /// Where message `i`'s slot starts, relative to the first one (i == messageCount(): the end
    /// of the last slot).
    int64_t slotTop(size_t i) const { return heights_.top(i); }
    /// The text height of row `row` as known now.
    int textHeight(size_t row) const;
    /// The message whose slot holds `y` (relative to the first slot). Only with messages.
    size_t messageAt(int64_t y) const { return heights_.index_at(y); }
    /// Whether message `i`'s height was measured at the current width.
    bool isMeasured(size_t i) const;
    /// Whether every message's height is measured at the current width (and every long text
    /// cut into its pieces).
    bool fullyMeasured() const { return unmeasured_ == 0 && splitting_.empty(); }

    /// Whether row `row`'s text is still being cut into pieces (a text of many megabytes is cut
    /// a slice per turn of the event loop, by splitSome): only its first pieces are known, and
    /// the height of the rest is estimated.
    bool isSplitting(size_t row) const;
    /// Cuts the rest of row `row`'s text at once (to copy all of it).
    void finishSplit(size_t row);
    /// Goes on cutting texts still being cut, a slice at a time, until `deadline`; returns
    /// whether any text was cut further.
    bool splitSome(std::chrono::steady_clock::time_point deadline);

    /// How many pieces row `row`'s text has (those known, while it is being cut).
    size_t pieceCount(size_t row);
    /// Where piece `piece` starts in the row's text (text coordinates) and how tall it is.
    int pieceTop(size_t row, size_t piece) const;
    int pieceHeight(size_t row, size_t piece) const;
    /// The piece of row `row` at text height `y`.
    size_t pieceAt(size_t row, int y) const;

    /// Piece `piece` of row `row`, laid out at the text width; the row's height follows it.
    /// Valid until the next call that makes a layout.
    MessageLayout& layout(size_t row, size_t piece);
    /// Lays out the pieces of row `row` that meet text heights [from, to); returns whether the
    /// row's text height changed.
    bool layOutRange(size_t row, int from, int to);
    /// The shown text of [from, to) of a piece, without laying anything out.
    QString pieceText(size_t row, size_t piece, int from, int to);

    /// Measures messages not measured at the current width, the newest first, until
    /// `deadline`; returns whether any remain. A changed height is reported to `changed`.
    template <class Changed>
    bool measureSome(std::chrono::steady_clock::time_point deadline, Changed&& changed);

    /// Starts an empty live row.
    void startLive();
    /// Adds text to the live row, cutting a piece where the rules say.
    void appendLive(std::string_view text);
    /// Ends the live row.
    void endLive();
    /// The live row's text as received.
    const std::string& liveSource() const;
    /// Whether the live row has text.
    bool liveHasText() const { return live_ && !live_->text.empty(); }

    /// Called when a layout's look changed by itself (code colours arrived), to paint again.
    void setRepaint(std::function<void()> repaint) { repaint_ = std::move(repaint); }

    /// Layouts made (a piece formatted and laid out at a width), since construction.
    size_t layoutsMade() const { return layoutsMade_; }
    const LayoutCache& cache() const { return cache_; }
    /// Starts a new look at the rows in sight: the layouts used from now on are kept (see
    /// LayoutCache).
    void newSight() { cache_.newSight(); }
    /// Drops every layout (the fonts or colours changed); heights stay until laid out again.
    void dropLayouts();

    /// The most characters one layout held so far (for tests of the work done in one step).
    size_t largestLayout() const { return largestLayout_; }

    /// How pieces are cut.
    static constexpr size_t PIECE_BYTES = 16 * 1024;
    /// How much of a long text is cut into pieces in one step.
    static constexpr size_t SPLIT_SLICE_BYTES = 256 * 1024;

  private:
    /// How an answer is cut: as the answers' renderer of the moment reads its blocks.
    static PieceRules answerRules();
    struct Split {
        std::vector<TextPiece> pieces;
        std::vector<int> heights;
        std::vector<uint32_t> measuredAt;         // generation each height was measured at
        std::unique_ptr<PieceSplitter> splitter;  // while the text is still being cut
        size_t bytes = 0;                         // the whole text's length
    };
    struct Live {
        std::string text;
        Split split;  // every piece but the last, which grows
        PieceCutter cutter{answerRules()};
        std::unique_ptr<MessageLayout> growing;
        std::unique_ptr<LiveAnswerDocument> feeder;
        size_t growingBegin = 0;  // where the growing piece starts in `text`
        std::string growingPrefix;
    };
    static constexpr uint32_t LIVE_KEY = UINT32_MAX;

    int estimate(size_t bytes) const;
    /// Cuts a slice more of `row`'s text and takes the new pieces.
    void splitSlice(size_t row, Split& split, size_t bytes);
    int splitTextHeight(const Split& split) const;
    void setTextHeight(size_t i, int height);
    Split* splitOf(size_t row);
    const Split* splitOf(size_t row) const;
    std::unique_ptr<MessageLayout> make(size_t row, size_t piece);
    LayoutKey keyOf(size_t row, size_t piece) const;
    /// Lays `layout` out at the text width, counting the work when it is new; its height.
    int layOutAtWidth(MessageLayout& layout);
    void measure(size_t i);
    std::unique_ptr<MessageLayout> newLayout(bool plain, std::string_view text) const;
    int liveGrowingHeight();
    void noteMeasured(size_t i);

    const MessageList& list_;
    int slotExtra_;
    LayoutCache cache_;
    HeightIndex heights_;               // slot heights: text height + slotExtra_
    std::vector<uint32_t> measuredAt_;  // per message: the generation its height is exact at
    std::unordered_map<size_t, Split> splits_;  // messages of more than one piece
    std::set<size_t> splitting_;                // messages still being cut
    std::unique_ptr<Live> live_;
    int textWidth_ = 1;
    uint32_t generation_ = 1;  // one per text width; a message measured at it is exact
    int lineHeight_ = 16;
    double charWidth_ = 7;
    size_t unmeasured_ = 0;
    size_t measureNext_ = 0;  // one past the next message the background measures
    bool storedEstimated_ = false;
    size_t layoutsMade_ = 0;
    size_t largestLayout_ = 0;
    std::function<void()> repaint_;
};

template <class Changed>
bool MessageRows::measureSome(std::chrono::steady_clock::time_point deadline, Changed&& changed) {
    while (unmeasured_ > 0) {
        if (measureNext_ == 0) measureNext_ = heights_.size();
        const size_t i = --measureNext_;
        if (isMeasured(i)) continue;
        const int before = textHeight(i);
        measure(i);
        if (textHeight(i) != before) changed(i, textHeight(i) - before);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return unmeasured_ > 0;
}

}  // namespace quorvel::ui
