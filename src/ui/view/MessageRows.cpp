/*
 * Keeps every message's text height in a HeightIndex of slot heights, estimated from byte length
 * until a layout measures it, and makes the formatted pieces shown on screen through the layout
 * cache. A text over twice PIECE_BYTES is cut by a PieceSplitter into pieces, a slice at a time,
 * and its height is the sum of its pieces' heights plus an estimate for the part not yet cut. A
 * generation counter marks which heights are exact: setTextWidth bumps it, and measureSome,
 * splitSome and the layout calls for rows in sight bring rows back up to it. The live answer lives
 * apart in live_: its finished pieces go into the cache under LIVE_KEY, while its last piece grows
 * in a layout the cache never holds.
 */
#include "ui/view/MessageRows.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ui/render/text_document.h"

namespace quorvel::ui {

MessageRows::MessageRows(const MessageList& list, int slotExtra, LayoutCache::Limits limits)
    : list_(list), slotExtra_(slotExtra), cache_(limits) {}

MessageRows::~MessageRows() = default;

// The font metrics are taken even when the width is unchanged, but they only affect estimates made
// afterwards. An unchanged width keeps every measurement.
void MessageRows::setTextWidth(int width, int lineHeight, double charWidth) {
    width = std::max(width, 1);
    lineHeight_ = std::max(lineHeight, 1);
    charWidth_ = std::max(charWidth, 1.0);
    if (width == textWidth_) return;
    textWidth_ = width;
    // Every height becomes an estimate again; they are measured anew, the newest first.
    ++generation_;
    // The measuredAt_ entries are left as they are: none of them equals the new generation, so
    // every message is unmeasured and the count can simply be set.
    unmeasured_ = heights_.size();
    measureNext_ = heights_.size();
}

// Characters per line are the width over the average character width, at least one. The line count
// is rounded up and is at least one, so an empty text still gets a line. Example: width 700 and
// charWidth 7 give 100 per line; 250 bytes then give 3 lines, which is 48 pixels at lineHeight 16.
// The result is capped at 2^28.
int MessageRows::estimate(size_t bytes) const {
    const double perLine = std::max(1.0, textWidth_ / charWidth_);
    const int64_t lines = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(bytes / perLine)));
    return static_cast<int>(std::min<int64_t>(lines * lineHeight_, 1 << 28));
}

void MessageRows::sync() {
    // Rows added before the list had loaded were estimated from lengths not yet known. Each row
    // not yet measured is estimated again, while measured rows keep their height.
    if (!storedEstimated_ && list_.loaded()) {
        // Once, when the stored messages' lengths become known.
        storedEstimated_ = true;
        for (size_t i = 0; i < heights_.size(); ++i)
            if (!isMeasured(i)) heights_.set(i, estimate(list_.text_size(i)) + slotExtra_);
    }
    // A new message starts as an estimate with measuredAt_ 0. Since generation_ starts at 1 and is
    // only incremented, each new message counts once in unmeasured_.
    while (heights_.size() < list_.size()) {
        heights_.push_back(estimate(list_.text_size(heights_.size())) + slotExtra_);
        measuredAt_.push_back(0);
        ++unmeasured_;
    }
}

bool MessageRows::isMeasured(size_t i) const {
    return measuredAt_[i] == generation_;
}

// Idempotent within a generation, so unmeasured_ drops only once per message however often that
// message is noted.
void MessageRows::noteMeasured(size_t i) {
    if (measuredAt_[i] == generation_) return;
    measuredAt_[i] = generation_;
    --unmeasured_;
}

int MessageRows::textHeight(size_t row) const {
    // The live row has no entry in heights_. Its height is the sum of its finished pieces plus the
    // growing layout, which counts only once text has arrived past the last cut.
    if (isLive(row)) {
        const Split& s = live_->split;
        int sum = std::accumulate(s.heights.begin(), s.heights.end(), 0);
        if (live_->growing && live_->text.size() > live_->growingBegin)
            sum += live_->growing->height();
        return sum;
    }
    // Slot heights hold slotExtra_ on top of the text, so it is taken off here and added back by
    // setTextHeight.
    return static_cast<int>(heights_.height(row)) - slotExtra_;
}

void MessageRows::setTextHeight(size_t i, int height) {
    // Widened to int64_t before slotExtra_ is added, so a height near INT_MAX does not overflow
    // int.
    heights_.set(i, int64_t{height} + slotExtra_);
}

PieceRules MessageRows::answerRules() {
    return {PIECE_BYTES,
            answerFormat() == AnswerFormat::Simple ? PieceBlocks::Simple : PieceBlocks::Gfm};
}

// Returns null for a text of at most 2 * PIECE_BYTES (32 KiB), which is shown as one piece. A
// longer text gets its Split on first request: user messages are cut with no block rules and
// answers by the answer rules. The row then counts as measured, because its height is now the sum
// of its pieces.
MessageRows::Split* MessageRows::splitOf(size_t row) {
    if (isLive(row)) return &live_->split;
    if (list_.text_size(row) <= 2 * PIECE_BYTES) return nullptr;
    auto it = splits_.find(row);
    if (it != splits_.end()) return &it->second;
    Split& split = splits_[row];
    split.splitter = std::make_unique<PieceSplitter>(
        list_.from_user(row) ? PieceRules{PIECE_BYTES, PieceBlocks::None} : answerRules());
    // A text of many megabytes takes longer to cut than a frame lasts: the first slice now, the
    // rest by splitSome.
    splitSlice(row, split, SPLIT_SLICE_BYTES);
    // A splitter still set after the first slice means text remains, so the row joins splitting_
    // for splitSome.
    if (split.splitter) splitting_.insert(row);
    noteMeasured(row);
    return &split;
}

// Only pieces past those already taken are appended, each estimated from its byte length and
// marked with generation 0, so earlier pieces keep their measured heights. A splitter that reports
// done is released, and a null splitter is how the rest of the code tells that a text is fully
// cut.
void MessageRows::splitSlice(size_t row, Split& split, size_t bytes) {
    PieceSplitter& splitter = *split.splitter;
    list_.with_text(row, [&](std::string_view text) {
        split.bytes = text.size();
        splitter.advance(text, bytes);
    });
    const std::vector<TextPiece>& found = splitter.pieces();
    for (size_t k = split.pieces.size(); k < found.size(); ++k) {
        split.pieces.push_back(found[k]);
        split.heights.push_back(estimate(found[k].end - found[k].begin));
        split.measuredAt.push_back(0);
    }
    if (splitter.done()) split.splitter.reset();
    // Its pieces are laid out when seen; their sum is the message's height meanwhile.
    setTextHeight(row, splitTextHeight(split));
}

// While cutting goes on, the bytes after the last piece's end are estimated as well; std::min
// keeps the subtraction from wrapping. Example: a 1,000,000-byte text whose last piece ends at
// 262,144 adds estimate(737,856). The sum is capped at 2^30.
int MessageRows::splitTextHeight(const Split& split) const {
    int64_t sum = std::accumulate(split.heights.begin(), split.heights.end(), int64_t{0});
    if (split.splitter && !split.pieces.empty())
        sum += estimate(split.bytes - std::min(split.bytes, split.pieces.back().end));
    return static_cast<int>(std::min<int64_t>(sum, 1 << 30));
}

bool MessageRows::isSplitting(size_t row) const {
    return splitting_.count(row) > 0;
}

// splitOf creates the split if none exists. A null result or a finished splitter means there is
// nothing left to cut, and SIZE_MAX as the slice size cuts to the end in one call.
void MessageRows::finishSplit(size_t row) {
    Split* split = splitOf(row);
    if (!split || !split->splitter) return;
    splitSlice(row, *split, SIZE_MAX);
    splitting_.erase(row);
}

// Cuts at least one slice whenever any text is pending, because the deadline is checked only after
// the slice, so each call makes progress. splitting_ is ordered, so rbegin gives the highest row.
bool MessageRows::splitSome(std::chrono::steady_clock::time_point deadline) {
    bool cut = false;
    while (!splitting_.empty()) {
        // The newest first: the view opens at the bottom.
        const size_t row = *splitting_.rbegin();
        Split& split = splits_.at(row);
        splitSlice(row, split, SPLIT_SLICE_BYTES);
        if (!split.splitter) splitting_.erase(row);
        cut = true;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    return cut;
}

// Unlike the non-const overload, this one never creates a split. A long text not yet requested
// therefore reads as one piece: pieceTop gives 0, pieceHeight gives the whole text height and
// pieceAt gives piece 0.
const MessageRows::Split* MessageRows::splitOf(size_t row) const {
    if (isLive(row)) return &live_->split;
    auto it = splits_.find(row);
    return it == splits_.end() ? nullptr : &it->second;
}

size_t MessageRows::pieceCount(size_t row) {
    // The live row's growing piece comes after its finished ones and counts as one more. For other
    // rows, the non-const splitOf called here may create the split.
    if (isLive(row)) return live_->split.pieces.size() + 1;
    const Split* split = splitOf(row);
    return split ? split->pieces.size() : 1;
}

// Sums the heights before `piece`. An index past the known pieces, such as the live row's growing
// piece, gets the sum of all of them.
int MessageRows::pieceTop(size_t row, size_t piece) const {
    const Split* split = splitOf(row);
    if (!split) return 0;
    const size_t done = std::min(piece, split->heights.size());
    return std::accumulate(split->heights.begin(), split->heights.begin() + done, 0);
}

// Past the known pieces, only the live row's growing layout has a height; other rows give 0.
int MessageRows::pieceHeight(size_t row, size_t piece) const {
    const Split* split = splitOf(row);
    if (!split) return textHeight(row);
    if (piece < split->heights.size()) return split->heights[piece];
    return isLive(row) && live_->growing ? live_->growing->height() : 0;
}

// Walks the running tops until y falls inside a piece. Example: with heights 100 and 200, y 150 is
// past the first top of 100 and below 300, so it is in piece 1. A y past the end of all pieces
// gives the last piece, which for the live row is the growing one.
size_t MessageRows::pieceAt(size_t row, int y) const {
    const Split* split = splitOf(row);
    if (!split) return 0;
    const size_t count = split->heights.size() + (isLive(row) ? 1 : 0);
    int top = 0;
    for (size_t k = 0; k < split->heights.size(); ++k) {
        top += split->heights[k];
        if (y < top) return k;
    }
    return count - 1;
}

// Builds the text of one finished piece: the piece's prefix followed by its byte range of the
// row's text, or the whole text for a row with no split. User messages are formatted plain, and
// answers, the live one included, as answers.
std::unique_ptr<MessageLayout> MessageRows::make(size_t row, size_t piece) {
    // The text is copied out first: the source's lock is not held while formatting.
    std::string text;
    bool plain = false;
    if (isLive(row)) {
        const TextPiece& p = live_->split.pieces[piece];
        text = p.prefix;
        text.append(live_->text, p.begin, p.end - p.begin);
    } else {
        plain = list_.from_user(row);
        const Split* split = splitOf(row);
        list_.with_text(row, [&](std::string_view all) {
            if (!split) {
                text.assign(all);
                return;
            }
            const TextPiece& p = split->pieces[piece];
            text = p.prefix;
            // The begin check keeps substr in range when the stored text is shorter than the
            // recorded piece.
            if (p.begin < all.size()) text.append(all.substr(p.begin, p.end - p.begin));
        });
    }
    largestLayout_ = std::max(largestLayout_, text.size());
    return newLayout(plain, text);
}

// The repaint callback is attached to each layout when it is made, so a layout made before
// setRepaint has none.
std::unique_ptr<MessageLayout> MessageRows::newLayout(bool plain, std::string_view text) const {
    auto layout = std::make_unique<MessageLayout>(
        plain ? MessageLayout::Format::Plain : MessageLayout::Format::Answer, text);
    if (repaint_) layout->onRepaintNeeded(repaint_);
    return layout;
}

// The live row's pieces are keyed by LIVE_KEY instead of its row index. This keeps them apart from
// the message that later takes that index, and lets endLive drop them by key.
LayoutKey MessageRows::keyOf(size_t row, size_t piece) const {
    return {isLive(row) ? LIVE_KEY : static_cast<uint32_t>(row), static_cast<uint32_t>(piece)};
}

// Counts a layout in layoutsMade_ only when it is not already at the current width.
int MessageRows::layOutAtWidth(MessageLayout& layout) {
    if (layout.width() != textWidth_) ++layoutsMade_;
    return layout.layOut(textWidth_);
}

// The growing piece is laid out and returned outside the cache. Any other piece is found or made
// in the cache, laid out, and its height written back. For a long or live row the height goes into
// the split, and a non-live row's slot then takes the new sum. For any other row the height goes
// straight into the slot, which is then noted as measured.
MessageLayout& MessageRows::layout(size_t row, size_t piece) {
    if (isLive(row) && piece == live_->split.pieces.size()) {
        layOutAtWidth(*live_->growing);
        return *live_->growing;
    }
    Split* split = splitOf(row);
    const LayoutKey key = keyOf(row, piece);
    MessageLayout* made = cache_.find(key);
    if (!made) made = cache_.insert(key, make(row, piece));
    const int height = layOutAtWidth(*made);
    if (split) {
        split->heights[piece] = height;
        split->measuredAt[piece] = generation_;
        // The live row's height is read from its split in textHeight, since it has no slot in
        // heights_.
        if (!isLive(row)) setTextHeight(row, splitTextHeight(*split));
    } else {
        setTextHeight(row, height);
        noteMeasured(row);
    }
    return *made;
}

// Starts at the piece holding `from` and stops at the first later piece that starts at or after
// `to`. Tops are read again at each step, because laying out the previous piece may have changed
// them. The returned flag tells the caller that rows below have moved.
bool MessageRows::layOutRange(size_t row, int from, int to) {
    const int before = textHeight(row);
    const size_t count = pieceCount(row);
    for (size_t piece = pieceAt(row, std::max(from, 0)); piece < count; ++piece) {
        if (piece > 0 && pieceTop(row, piece) >= to) break;
        layout(row, piece);
    }
    return textHeight(row) != before;
}

QString MessageRows::pieceText(size_t row, size_t piece, int from, int to) {
    if (isLive(row) && piece == live_->split.pieces.size()) return live_->growing->text(from, to);
    if (MessageLayout* cached = cache_.peek(keyOf(row, piece))) return cached->text(from, to);
    // Formatted but never laid out: copying a long selection costs no layout work.
    return make(row, piece)->text(from, to);
}

// A long text is measured piece by piece as it comes into sight. noteMeasured here also covers a
// split that already existed, which splitOf returns without noting, as after a width change.
void MessageRows::measure(size_t i) {
    if (list_.text_size(i) > 2 * PIECE_BYTES) {
        splitOf(i);  // long: its pieces are measured when seen
        noteMeasured(i);
        return;
    }
    // A layout made only to measure is not cached: the cache keeps what is in sight.
    if (MessageLayout* cached = cache_.peek(keyOf(i, 0)))
        setTextHeight(i, layOutAtWidth(*cached));
    else
        setTextHeight(i, layOutAtWidth(*make(i, 0)));
    noteMeasured(i);
}

// Replaces any earlier live row. The feeder writes into the growing layout's document, so the two
// are always replaced together.
void MessageRows::startLive() {
    live_ = std::make_unique<Live>();
    live_->growing = newLayout(false, "");
    live_->feeder = std::make_unique<LiveAnswerDocument>(live_->growing->document());
}

void MessageRows::appendLive(std::string_view text) {
    if (!live_ || text.empty()) return;
    Live& live = *live_;
    // Fed line by line to the cutter, and to the document in as few edits as the cuts allow.
    size_t fed = 0;
    // Each line, the last one possibly without its newline, is fed to the cutter, but text reaches
    // the feeder and live.text only at a cut or after the loop. Example: for 'a\nb\nc' with a cut
    // after 'b\n', the cutter is fed 'a\n', 'b\n' and 'c'; 'a\nb\n' is appended at the cut and 'c'
    // at the end.
    for (size_t at = 0; at < text.size();) {
        const size_t feed = text.find('\n', at);
        const size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
        live.cutter.feed(text.substr(at, end - at));
        at = end;
        if (!live.cutter.cut_here()) continue;
        live.feeder->append(text.substr(fed, end - fed));
        live.text.append(text.substr(fed, end - fed));
        fed = end;
        // The finished piece keeps its layout, now in the cache like any other.
        const int height = layOutAtWidth(*live.growing);
        // The piece is recorded before the cache insert, so that its index, size() - 1, is its
        // cache key. Its height is the growing layout's, measured at the current generation.
        live.split.pieces.push_back({live.growingBegin, live.text.size(), live.growingPrefix});
        live.split.heights.push_back(height);
        live.split.measuredAt.push_back(generation_);
        cache_.insert({LIVE_KEY, static_cast<uint32_t>(live.split.pieces.size() - 1)},
                      std::move(live.growing));
        live.growingBegin = live.text.size();
        // The next piece starts with the prefix the cutter gives, which is written into the new
        // document before any of its own text.
        live.growingPrefix = live.cutter.cut();
        live.growing = newLayout(false, "");
        live.feeder = std::make_unique<LiveAnswerDocument>(live.growing->document());
        if (!live.growingPrefix.empty()) live.feeder->append(live.growingPrefix);
    }
    // Text after the last cut, or all of it when no cut came, goes to the growing piece.
    if (fed < text.size()) {
        live.feeder->append(text.substr(fed));
        live.text.append(text.substr(fed));
    }
    // Kept laid out, in sight or not, so the row's height is always known; Qt lays out again
    // only the paragraphs the append touched.
    layOutAtWidth(*live.growing);
    live.growing->refresh();
}

// A function-local empty string lets a reference be returned when no answer is live.
const std::string& MessageRows::liveSource() const {
    static const std::string none;
    return live_ ? live_->text : none;
}

void MessageRows::endLive() {
    if (!live_) return;
    // Only finished pieces are in the cache; the growing layout is freed along with live_.
    for (uint32_t k = 0; k < live_->split.pieces.size(); ++k) cache_.erase({LIVE_KEY, k});
    live_.reset();
}

// Heights and measured generations are left untouched. Every piece, the live row's finished ones
// included, is made again from its text when next asked for.
void MessageRows::dropLayouts() {
    // The growing piece of a live answer stays: it cannot be made again from its text alone,
    // and its next piece is made afresh anyway.
    cache_.clear();
}

}  // namespace quorvel::ui
