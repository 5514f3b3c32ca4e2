/*
 * Renders the small Markdown subset into styled runs, with no Qt. render_inline matches the inline
 * markers within one line, and MarkdownLines carries the line state from line to line: an open
 * code block, a line feed owed to the next line, and buffered code. render_markdown passes a whole
 * text through one MarkdownLines and then calls finish. MarkdownStream passes only complete lines,
 * and renders the unfinished last line on a copy of the state. shown_runs normalises runs so that
 * two renderings can be compared.
 */
#include "ui/render/markdown.h"

namespace quorvel::ui {

namespace {

// Length of the Unicode White_Space character that starts at `at`, or 0.
size_t space_length(std::string_view s, size_t at) {
    // Bytes past the end read as 0, which matches no lead byte, so a character cut off at the end
    // of `s` has length 0.
    const auto byte = [&](size_t i) {
        return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u;
    };
    const unsigned b0 = byte(0);
    // Tab, line feed, vertical tab, form feed and carriage return are the ASCII codes 9 to 13.
    if (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) return 1;
    if (b0 == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (b0 == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (b0 == 0xE2 && byte(1) == 0x80) {
        const unsigned b2 = byte(2);
        // U+2000..U+200A, U+2028, U+2029, U+202F
        if ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;
    }
    if (b0 == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

std::string_view trim(std::string_view s) {
    size_t begin = 0;
    while (size_t n = space_length(s, begin)) begin += n;
    s.remove_prefix(begin);
    // A trailing space character may be one to three bytes long. Each pass tries the last 1, 2 and
    // 3 bytes and removes the first that is exactly one whole character. For "a" followed by
    // U+3000, the 1- and 2-byte tries start on continuation bytes and give 0, while the 3-byte try
    // gives 3. Passes repeat until none matches.
    for (bool trimmed = true; trimmed && !s.empty();) {
        trimmed = false;
        for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
            if (space_length(s, s.size() - n) == n) {
                s.remove_suffix(n);
                trimmed = true;
                break;
            }
        }
    }
    return s;
}

void append(Runs& out, std::string_view text, RunStyle style) {
    out.push_back(Run{std::string(text), style});
}

// The text from `from` up to `closer` (or the end) and the index just after the closer.
std::pair<std::string_view, size_t> until(std::string_view line, size_t from,
                                          std::string_view closer) {
    const size_t at = line.find(closer, from);
    // An unclosed marker runs to the end of the line, and returning the line's size ends the scan.
    if (at == std::string_view::npos) return {line.substr(from), line.size()};
    return {line.substr(from, at - from), at + closer.size()};
}

bool is_space(std::string_view line, size_t at) {
    // The edges of the line count as space, so a marker at either end can still be literal.
    return at >= line.size() || space_length(line, at) > 0;
}

// Letters and digits of any script: every byte of a multi-byte character counts.
bool is_word(std::string_view line, size_t at) {
    if (at >= line.size()) return false;
    const auto c = static_cast<unsigned char>(line[at]);
    // Every byte of 0x80 or above counts, so any non-ASCII character, punctuation included, joins
    // an underscore to a word.
    return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Markers that are characters, not markers: an underscore inside a word (snake_case_name) and
// asterisks with spaces on both sides (2 * 3, a lone **), as CommonMark's flanking rules say.
bool is_literal(std::string_view line, size_t at, size_t length) {
    const bool before_space = at == 0 || is_space(line, at - 1);
    // An underscore is literal only with word characters on both sides, whatever the spacing. An
    // asterisk run is literal only with space or a line edge on both sides: in "2 * 3" the '*' at
    // 2 has spaces at 1 and 3, so it stays text.
    if (line[at] == '_') return at > 0 && is_word(line, at - 1) && is_word(line, at + length);
    return before_space && is_space(line, at + length);
}

// The text from `from` up to the next marker run `closer` that is a marker (or the end), and
// the index just after it.
std::pair<std::string_view, size_t> until_marker(std::string_view line, size_t from,
                                                 std::string_view closer) {
    // Searching again from at + 1 skips a literal closer and tries the next, possibly overlapping,
    // occurrence.
    for (size_t at = line.find(closer, from); at != std::string_view::npos;
         at = line.find(closer, at + 1)) {
        if (!is_literal(line, at, closer.size()))
            return {line.substr(from, at - from), at + closer.size()};
    }
    return {line.substr(from), line.size()};
}

}  // namespace

std::string_view to_string(RunStyle style) {
    switch (style) {
        case RunStyle::Plain:
            return "Plain";
        case RunStyle::Bold:
            return "Bold";
        case RunStyle::Italic:
            return "Italic";
        case RunStyle::Code:
            return "Code";
        case RunStyle::Heading1:
            return "Heading1";
        case RunStyle::Heading2:
            return "Heading2";
        case RunStyle::Heading3:
            return "Heading3";
    }
    return "?";
}

void render_inline(std::string_view line, Runs& out) {
    size_t plain_start = 0;
    size_t i = 0;
    const auto flush_plain = [&] {
        if (i > plain_start)
            append(out, line.substr(plain_start, i - plain_start), RunStyle::Plain);
    };
    while (i < line.size()) {
        const char c = line[i];
        if (c != '*' && c != '_' && c != '`') {
            ++i;
            continue;
        }
        // Backticks never pair: "``" is an opening backtick closed at once, giving an empty Code
        // run.
        const bool pair = c != '`' && i + 1 < line.size() && line[i + 1] == c;
        // A literal marker stays inside the plain text being gathered, so nothing is flushed.
        if (c != '`' && is_literal(line, i, pair ? 2 : 1)) {
            i += pair ? 2 : 1;
            continue;
        }
        flush_plain();
        std::pair<std::string_view, size_t> run;
        RunStyle style;
        if (c == '`') {
            run = until(line, i + 1, "`");
            style = RunStyle::Code;
        } else if (pair) {
            const char marker[2] = {c, c};
            // For "a **b**": the pair at 2 is not literal ('b' follows), so "a " is flushed. The
            // search from 4 finds "**" at 5, which is not literal since 'b' precedes it. This
            // gives {"b", Bold}, and the scan resumes at 7.
            run = until_marker(line, i + 2, std::string_view(marker, 2));
            style = RunStyle::Bold;
        } else {
            run = until_marker(line, i + 1, std::string_view(&line[i], 1));
            style = RunStyle::Italic;
        }
        // The run is appended even when empty, so "****" gives an empty Bold run.
        append(out, run.first, style);
        // Plain text restarts after the closer, so the marker characters themselves never show.
        i = plain_start = run.second;
    }
    flush_plain();
}

Runs render_inline(std::string_view line) {
    Runs out;
    render_inline(line, out);
    return out;
}

void MarkdownLines::add_line(std::string_view line, Runs& out) {
    // The line feed owed by the previous line goes out first, so no separator ever trails the last
    // line.
    if (separator_pending_) append(out, "\n", RunStyle::Plain);
    separator_pending_ = false;
    // A fence line shows nothing itself but still owes a line feed to the next line.
    if (is_fence_line(line)) {
        if (in_code_) {
            if (mode_ == CodeMode::Buffered) {
                append(out, code_, RunStyle::Code);
                code_.clear();
            } else {
                // In Immediate mode the lines are already out, so only an empty Code run is added
                // here.
                append(out, "", RunStyle::Code);
            }
            code_started_ = false;
        }
        in_code_ = !in_code_;
        separator_pending_ = true;
        return;
    }
    // Code lines return without setting separator_pending_. They are joined by line feeds inside
    // the Code text instead of by Plain separator runs.
    if (in_code_) {
        add_code_line(line, out);
        return;
    }
    separator_pending_ = true;
    // Only the prefix tests use the trimmed line; an ordinary line below keeps its indentation.
    const std::string_view t = trim(line);
    if (t.starts_with("### ")) {
        append(out, t.substr(4), RunStyle::Heading3);
    } else if (t.starts_with("## ")) {
        append(out, t.substr(3), RunStyle::Heading2);
    } else if (t.starts_with("# ")) {
        append(out, t.substr(2), RunStyle::Heading1);
    } else if (t.starts_with("- ") || t.starts_with("* ")) {
        // The bullet is prefixed before inline rendering, so it joins the first Plain run: "-
        // **x**" gives {"• ", Plain}, {"x", Bold}.
        std::string bullet = "\xE2\x80\xA2 ";  // "• "
        bullet += t.substr(2);
        render_inline(bullet, out);
    } else {
        render_inline(line, out);
    }
}

void MarkdownLines::add_code_line(std::string_view line, Runs& out) {
    // Empty lines before the block's first text are dropped; later ones stay.
    if (!code_started_ && line.empty()) return;
    if (mode_ == CodeMode::Buffered) {
        // Line feeds go only between code lines, so the closing fence adds none.
        if (code_started_) code_ += '\n';
        code_ += line;
    } else {
        std::string text;
        if (code_started_) text += '\n';
        text += line;
        out.push_back(Run{std::move(text), RunStyle::Code});
    }
    code_started_ = true;
}

void MarkdownLines::finish(Runs& out) const {
    // Immediate mode has already shown every line, and a closed block was emitted at its fence, so
    // only a still-open Buffered block is left.
    if (mode_ == CodeMode::Buffered && in_code_ && !code_.empty())
        append(out, code_, RunStyle::Code);
}

Runs render_markdown(std::string_view text) {
    Runs out;
    MarkdownLines lines;
    for_each_line(text, [&](std::string_view line) { lines.add_line(line, out); });
    lines.finish(out);
    return out;
}

void MarkdownStream::push(std::string_view piece, Runs& done) {
    for (;;) {
        // Only text up to a line feed is a complete line; the rest waits in partial_.
        const size_t feed = piece.find('\n');
        if (feed == std::string_view::npos) break;
        std::string_view line = piece.substr(0, feed);
        // A line begun by earlier pieces is completed in partial_. The view then points into
        // partial_, which is cleared only after add_line has used it.
        if (!partial_.empty()) {
            partial_ += line;
            line = partial_;
        }
        // A carriage return may arrive in an earlier piece than its line feed, so it is stripped
        // only after joining.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.add_line(line, done);
        partial_.clear();
        piece.remove_prefix(feed + 1);
    }
    partial_ += piece;
}

Runs MarkdownStream::tail() const {
    Runs out;
    if (partial_.empty()) return out;
    // The copy takes over any owed line feed and any open code block. lines_ stays untouched, and
    // the next call renders the unfinished line afresh.
    MarkdownLines rest = lines_;
    rest.add_line(partial_, out);
    rest.finish(out);
    return out;
}

Runs shown_runs(const Runs& runs) {
    Runs out;
    for (const Run& run : runs) {
        if (run.text.empty()) continue;
        // Empty runs are skipped before merging, so they never split two runs of one style.
        if (!out.empty() && out.back().style == run.style)
            out.back().text += run.text;
        else
            out.push_back(run);
    }
    return out;
}

}  // namespace quorvel::ui
