#include "ui/view/text_pieces.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "ui/render/gfm.h"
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

// A fence's opening line is carried this far: its marker and language.
constexpr size_t FENCE_LINE_KEPT = 256;

// The line after at most three spaces, or nullopt when it is indented further (code, or a
// table row's or a paragraph's continuation).
std::optional<std::string_view> unindented(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && at < 4 && line[at] == ' ') ++at;
    if (at > 3 || (at < line.size() && line[at] == '\t')) return std::nullopt;
    return line.substr(at);
}

// "---", "* * *", "___": a rule, which ends a table.
bool is_rule(std::string_view line) {
    const auto rest = unindented(line);
    if (!rest || rest->empty() ||
        (rest->front() != '-' && rest->front() != '*' && rest->front() != '_'))
        return false;
    size_t marks = 0;
    for (char c : *rest) {
        if (c == rest->front())
            ++marks;
        else if (c != ' ' && c != '\t')
            return false;
    }
    return marks >= 3;
}

bool ends_mark(std::string_view rest, size_t at) {
    return at >= rest.size() || rest[at] == ' ' || rest[at] == '\t';
}

// A quote or a list item begins here: it ends a table, and its lines are no table's.
bool starts_container(std::string_view line) {
    const auto rest = unindented(line);
    if (!rest || rest->empty()) return false;
    const char c = rest->front();
    if (c == '>') return true;
    if (c == '-' || c == '+' || c == '*') return ends_mark(*rest, 1);
    size_t digits = 0;
    while (digits < rest->size() && digits < 10 &&
           std::isdigit(static_cast<unsigned char>((*rest)[digits])))
        ++digits;
    return digits > 0 && digits < 10 && digits < rest->size() &&
           ((*rest)[digits] == '.' || (*rest)[digits] == ')') && ends_mark(*rest, digits + 1);
}

bool is_heading(std::string_view line) {
    const auto rest = unindented(line);
    if (!rest) return false;
    size_t level = 0;
    while (level < rest->size() && (*rest)[level] == '#') ++level;
    return level >= 1 && level <= 6 && ends_mark(*rest, level);
}

// A table's delimiter row: between pipes, cells of dashes with colons for alignment, each at
// least three characters long (the parser takes no shorter one: "|--|" is text).
bool is_delimiter_row(std::string_view line) {
    auto rest = unindented(line);
    if (!rest || rest->find('|') == std::string_view::npos) return false;
    std::string_view row = *rest;
    while (!row.empty() && (row.back() == ' ' || row.back() == '\t')) row.remove_suffix(1);
    if (row.starts_with('|')) row.remove_prefix(1);
    if (row.ends_with('|')) row.remove_suffix(1);
    for (;;) {
        const size_t bar = row.find('|');
        std::string_view cell = row.substr(0, bar);
        const size_t first = cell.find_first_not_of(" \t");
        if (first == std::string_view::npos) return false;
        cell = cell.substr(first, cell.find_last_not_of(" \t") - first + 1);
        const size_t dashes =
            cell.size() - (cell.starts_with(':') ? 1 : 0) - (cell.ends_with(':') ? 1 : 0);
        if (cell.size() < 3 || dashes == 0 ||
            cell.find_first_not_of(":-") != std::string_view::npos ||
            cell.find(':', 1) < cell.size() - 1)
            return false;
        if (bar == std::string_view::npos) return true;
        row.remove_prefix(bar + 1);
    }
}

}  // namespace

void OpenBlock::follow(std::string_view line) {
    line = without_cr(line.substr(0, LINE_KEPT));
    if (blocks_ == PieceBlocks::None) return;
    if (blocks_ == PieceBlocks::Simple) {
        if (!is_fence_line(line)) return;
        fence_ = fence_.empty() ? "```" : "";
        prefix_ = fence_.empty() ? "" : std::string(line.substr(0, FENCE_LINE_KEPT)) + '\n';
        return;
    }
    if (!fence_.empty()) {
        if (!gfm::closes_fence(line, fence_)) return;
        fence_.clear();
        prefix_.clear();
        paragraph_start_ = true;
        return;
    }
    const bool blank = is_blank(line);
    if (in_table_) {
        // Every line is a row (a fence or a heading too) until a blank line, a rule, a quote
        // or a list item.
        if (!blank && !is_rule(line) && !starts_container(line)) return;
        in_table_ = false;
        prefix_.clear();
    }
    // The first line of a paragraph with a pipe, then a delimiter row, begin a table.
    if (!header_.empty() && is_delimiter_row(line)) {
        in_table_ = true;
        prefix_ = header_ + '\n' + std::string(line) + '\n';
        header_.clear();
        return;
    }
    header_.clear();
    const std::string_view fence = gfm::opening_fence(line);
    if (!fence.empty()) {
        fence_ = fence;
        const size_t marker_end = static_cast<size_t>(fence.data() - line.data()) + fence.size();
        prefix_ = std::string(line.substr(0, std::max(marker_end, FENCE_LINE_KEPT))) + '\n';
        return;
    }
    const bool heading = is_heading(line), rule = is_rule(line);
    if (paragraph_start_ && !blank && !heading && !rule && !starts_container(line) &&
        unindented(line) && line.size() < LINE_KEPT && line.find('|') != std::string_view::npos)
        header_ = line;
    paragraph_start_ = blank || heading || rule;
}

namespace {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// A cut at or before `at` (> begin) that splits neither a UTF-8 sequence nor a CR LF pair.
size_t cut_point(std::string_view text, size_t begin, size_t at) {
    for (int back = 0; back < 3 && at - 1 > begin && is_continuation(text[at]); ++back) --at;
    if (at - 1 > begin && text[at] == '\n' && text[at - 1] == '\r') --at;
    return at;
}

}  // namespace

PieceSplitter::PieceSplitter(PieceRules rules)
    : target_(std::max<size_t>(rules.target, 1)), open_(rules.blocks) {}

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
        prefix_ = open;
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
                cut(last_end_, prefix_at_last_);
            else
                cut(cut_point(text, begin_, begin_ + limit), open_.prefix());
            pos_ = std::max(pos_, reach);
            continue;
        }
        const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::string_view line = without_cr(text.substr(line_start_, line_end - line_start_));
        open_.follow(line);
        if (next < text.size()) {
            if (next - begin_ >= target_ && !open_.in_code() && is_blank(line)) {
                cut(next, open_.prefix());
            } else if (!open_.in_code() || !is_blank(line)) {
                // Code is not cut after a blank line: a piece's code would not show it.
                last_end_ = next;
                if (prefix_at_last_ != open_.prefix()) prefix_at_last_ = open_.prefix();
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
        // Enough of a line to tell its block, and keep a fence's or a table's lines.
        if (line_.size() < OpenBlock::LINE_KEPT)
            line_.append(
                part.substr(0, std::min(part.size(), OpenBlock::LINE_KEPT - line_.size())));
        if (!part.empty()) at_line_end_ = false;
        if (feed == std::string_view::npos) return;
        ++piece_bytes_;
        end_line();
        appended.remove_prefix(feed + 1);
    }
}

void PieceCutter::end_line() {
    blank_line_ = is_blank(line_);
    open_.follow(line_);
    line_.clear();
    at_line_end_ = true;
}

bool PieceCutter::cut_here() const {
    const size_t target = std::max<size_t>(rules_.target, 1);
    // Code is not cut after a blank line: a piece's code would not show it.
    const bool fit = at_line_end_ && !(open_.in_code() && blank_line_);
    return piece_bytes_ > 0 && ((piece_bytes_ >= target && fit) || piece_bytes_ >= 2 * target);
}

std::string PieceCutter::cut() {
    piece_bytes_ = 0;
    return open_.prefix();
}

}  // namespace quorvel::ui
