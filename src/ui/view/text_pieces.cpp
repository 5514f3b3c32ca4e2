#include "ui/view/text_pieces.h"

#include <algorithm>

namespace quorvel::ui {

namespace detail {

std::string_view fence_marker(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && at < 3 && line[at] == ' ') ++at;
    if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return {};
    const char mark = line[at];
    size_t end = at;
    while (end < line.size() && line[end] == mark) ++end;
    if (end - at < 3) return {};
    return line.substr(at, end - at);
}

bool closes_fence(std::string_view line, std::string_view opening_marker) {
    const std::string_view marker = fence_marker(line);
    if (marker.empty() || marker[0] != opening_marker[0] || marker.size() < opening_marker.size())
        return false;
    const size_t rest = static_cast<size_t>(marker.data() - line.data()) + marker.size();
    return line.find_first_not_of(" \t", rest) == std::string_view::npos;
}

}  // namespace detail

namespace {

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The open fence's opening line after `line`, given the one before.
void follow_fence(std::string& fence, std::string_view line) {
    if (fence.empty()) {
        if (!detail::fence_marker(line).empty()) fence = line;
    } else if (detail::closes_fence(line, detail::fence_marker(fence))) {
        fence.clear();
    }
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

std::vector<TextPiece> split_pieces(std::string_view text, const PieceRules& rules) {
    const size_t target = std::max<size_t>(rules.target, 1);
    const size_t limit = 2 * target;
    if (text.size() <= limit) return {TextPiece{0, text.size(), {}}};

    std::vector<TextPiece> out;
    size_t begin = 0;
    std::string prefix;
    std::string fence;          // the open fence's opening line
    size_t last_end = 0;        // the latest line end inside the current piece (0: none)
    std::string fence_at_last;  // the fence open there
    const auto cut = [&](size_t at, const std::string& open) {
        out.push_back({begin, at, std::move(prefix)});
        begin = at;
        prefix = prefix_for(open);
        last_end = 0;
    };
    for (size_t pos = 0; pos < text.size();) {
        const size_t feed = text.find('\n', pos);
        const size_t line_end = feed == std::string_view::npos ? text.size() : feed;
        const size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        if (next - begin > limit) {
            if (last_end > begin) cut(last_end, fence_at_last);
            // A line longer than the limit on its own: cut inside it.
            while (next - begin > limit) cut(cut_point(text, begin, begin + limit), fence);
        }
        const std::string_view line = without_cr(text.substr(pos, line_end - pos));
        if (rules.fences) follow_fence(fence, line);
        if (next < text.size()) {
            if (next - begin >= target && fence.empty() && is_blank(line)) {
                cut(next, fence);
            } else {
                last_end = next;
                fence_at_last = fence;
            }
        }
        pos = next;
    }
    out.push_back({begin, text.size(), std::move(prefix)});
    return out;
}

void PieceCutter::feed(std::string_view appended) {
    // Enough of a line to tell a fence and keep its opening line.
    constexpr size_t LINE_KEPT = 256;
    while (!appended.empty()) {
        const size_t feed = appended.find('\n');
        const std::string_view part = appended.substr(0, feed);
        piece_bytes_ += part.size();
        if (line_.size() < LINE_KEPT)
            line_.append(part.substr(0, std::min(part.size(), LINE_KEPT - line_.size())));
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
