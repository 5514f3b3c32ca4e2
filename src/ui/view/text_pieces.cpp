#include "ui/view/text_pieces.h"

#include <algorithm>

#include "ui/render/markdown.h"

namespace quorvel::ui {

namespace {

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

constexpr size_t FENCE_LINE_KEPT = 256;

// The open fence's opening line after `line`, given the one before: fences open and close as
// the answer's renderer shows them, so a piece's prefix reopens exactly the code it is in.
void follow_fence(std::string& fence, std::string_view line) {
    if (!is_fence_line(line)) return;
    if (fence.empty())
        fence = line.substr(0, FENCE_LINE_KEPT);  // its marker and language, cut short
    else
        fence.clear();
}

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// A cut at or before `at` (> begin) that splits neither a UTF-8 sequence nor a CR LF pair.
size_t cut_point(std::string_view text, size_t begin, size_t at) {
    for (int back = 0; back < 3 && at - 1 > begin && is_continuation(text[at]); ++back) --at;
    if (at - 1 > begin && text[at] == '\n' && text[at - 1] == '\r') --at;
    return at;
}

std::string prefix_for(const std::string& fence) {
    return fence.empty() ? std::string() : fence + '\n';
}

}  // namespace

PieceSplitter::PieceSplitter(PieceRules rules)
    : target_(std::max<size_t>(rules.target, 1)), fences_(rules.fences) {}

bool PieceSplitter::advance(std::string_view text, size_t bytes) {
    if (done_) return true;
    const size_t limit = 2 * target_;
    if (pos_ == 0 && text.size() <= limit) {
        pieces_.push_back({0, text.size(), {}});
        return done_ = true;
    }
    const auto cut = [&](size_t at, const std::string& open) {
        pieces_.push_back({begin_, at, std::move(prefix_)});
        begin_ = at;
        prefix_ = prefix_for(open);
        last_end_ = 0;
    };
    // At least one piece more, so every call shows progress to its caller.
    const size_t had = pieces_.size();
    const size_t stop = bytes >= text.size() - pos_ ? text.size() : pos_ + bytes;
    while (pos_ < text.size() && (pos_ < stop || pieces_.size() == had)) {
        // The line's end is looked for only as far as the current piece may reach, so one
        // unbroken line of any length costs no more per piece than short ones.
        const size_t reach = std::min(text.size(), begin_ + limit);
        const size_t feed = pos_ < reach ? text.substr(0, reach).find('\n', pos_) : reach;
        if ((feed == std::string_view::npos || feed >= reach) && reach < text.size()) {
            // The line runs on past the limit: cut before it, else inside it.
            if (last_end_ > begin_)
                cut(last_end_, fence_at_last_);
            else
                cut(cut_point(text, begin_, begin_ + limit), fence_);
            pos_ = std::max(pos_, reach);
            continue;
        }
        const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::string_view line = without_cr(text.substr(line_start_, line_end - line_start_));
        if (fences_) follow_fence(fence_, line);
        if (next < text.size()) {
            if (next - begin_ >= target_ && fence_.empty() && is_blank(line)) {
                cut(next, fence_);
            } else {
                last_end_ = next;
                if (fence_at_last_ != fence_) fence_at_last_ = fence_;
            }
        }
        pos_ = line_start_ = next;
    }
    if (pos_ < text.size()) return false;
    pieces_.push_back({begin_, text.size(), std::move(prefix_)});
    return done_ = true;
}

size_t PieceSplitter::covered() const {
    return pieces_.empty() ? 0 : pieces_.back().end;
}

std::vector<TextPiece> split_pieces(std::string_view text, const PieceRules& rules) {
    PieceSplitter splitter(rules);
    splitter.advance(text, text.size());
    return splitter.take();
}

void PieceCutter::feed(std::string_view appended) {
    while (!appended.empty()) {
        const size_t feed = appended.find('\n');
        const std::string_view part = appended.substr(0, feed);
        piece_bytes_ += part.size();
        // Enough of a line to tell a fence and keep its opening line.
        if (line_.size() < FENCE_LINE_KEPT)
            line_.append(part.substr(0, std::min(part.size(), FENCE_LINE_KEPT - line_.size())));
        if (!part.empty()) at_line_end_ = false;
        if (feed == std::string_view::npos) return;
        ++piece_bytes_;
        end_line();
        appended.remove_prefix(feed + 1);
    }
}

void PieceCutter::end_line() {
    if (rules_.fences) follow_fence(fence_, without_cr(line_));
    line_.clear();
    at_line_end_ = true;
}

bool PieceCutter::cut_here() const {
    const size_t target = std::max<size_t>(rules_.target, 1);
    return piece_bytes_ > 0 &&
           ((piece_bytes_ >= target && at_line_end_) || piece_bytes_ >= 2 * target);
}

std::string PieceCutter::cut() {
    piece_bytes_ = 0;
    return prefix_for(fence_);
}

}  // namespace quorvel::ui
