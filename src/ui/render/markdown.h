// The small Markdown subset of answers, turned into styled runs of text. No Qt here: the rules
// are plain functions over UTF-8 text, so they can be tested and fuzzed without widgets.
//
// Lines: headings ("# ", "## ", "### "), bullets ("- ", "* " shown as "• "), fenced code blocks
// ("```"); inside a line: **bold**, __bold__, *italic*, _italic_ and `code`. Markers never
// nest; everything else is shown as it is, and so are an underscore inside a word and asterisks
// with spaces on both sides (snake_case_name, 2 * 3): those are never markers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::ui {

/// How one run of text is shown.
enum class RunStyle : std::uint8_t { Plain, Bold, Italic, Code, Heading1, Heading2, Heading3 };

/// The name of a style ("Plain", "Bold", ...), for test output.
std::string_view to_string(RunStyle style);

/// A piece of text in one style. Runs may be empty (an unclosed or empty marker pair).
struct Run {
    std::string text;
    RunStyle style = RunStyle::Plain;
    bool operator==(const Run&) const = default;
};

using Runs = std::vector<Run>;

/// Appends the runs of one line (without its line feed) with the inline markers applied.
/// Example: "a **b**" gives {"a ", Plain}, {"b", Bold}.
void render_inline(std::string_view line, Runs& out);

/// The runs of one line with the inline markers applied.
Runs render_inline(std::string_view line);

/// The runs of a whole answer. Lines are separated by {"\n", Plain} runs; a code block is one
/// Code run. An empty text gives no runs.
/// Example: "# Title\n- item" gives {"Title", Heading1}, {"\n", Plain}, {"• item", Plain}.
Runs render_markdown(std::string_view text);

/// The runs as a reader sees them: adjacent runs of one style joined, empty runs left out. Two
/// renderings that show the same compare equal in this form.
Runs shown_runs(const Runs& runs);

/// Calls `line(std::string_view)` for each line of `text`: split at line feeds, a carriage
/// return just before a line feed removed with it, no extra empty line after a final line feed.
template <typename F>
void for_each_line(std::string_view text, F&& line) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            line(text.substr(start));
            return;
        }
        size_t cut = end;
        if (cut > start && text[cut - 1] == '\r') --cut;
        line(text.substr(start, cut - start));
        start = end + 1;
    }
}

/// Whether `line` (without its line feed) opens or closes a fenced code block: it starts with
/// "```" (the rest, a language name for example, is not shown).
inline bool is_fence_line(std::string_view line) {
    return line.starts_with("```");
}

/// The line rules as a state machine fed one line at a time: what `render_markdown` does, and
/// what a growing answer needs to render only its new lines.
class MarkdownLines {
  public:
    /// Buffered shows a code block as one run when it closes (or at the end); Immediate shows
    /// each code line as soon as it arrives (same text, split into more runs).
    enum class CodeMode { Buffered, Immediate };

    explicit MarkdownLines(CodeMode mode = CodeMode::Buffered) : mode_(mode) {}

    /// Appends the runs of one more line (without its line feed).
    void add_line(std::string_view line, Runs& out);

    /// Appends what an end of the text after the lines added so far still shows (the lines of
    /// a code block that was never closed).
    void finish(Runs& out) const;

  private:
    void add_code_line(std::string_view line, Runs& out);

    CodeMode mode_;
    bool in_code_ = false;
    bool separator_pending_ = false;  // a line feed goes before the next line
    bool code_started_ = false;       // the block has shown (or buffered) a first line
    std::string code_;                // Buffered mode only
};

/// An answer that arrives in pieces. Complete lines are rendered once; only the unfinished
/// last line is rendered again, so the cost of a piece does not grow with the answer.
class MarkdownStream {
  public:
    /// Adds a piece of text and appends to `done` the runs of the lines it completes. These
    /// runs never change again.
    void push(std::string_view piece, Runs& done);

    /// The runs that follow the completed ones while no more text arrives.
    Runs tail() const;

  private:
    MarkdownLines lines_{MarkdownLines::CodeMode::Immediate};
    std::string partial_;  // text after the last line feed
};

}  // namespace quorvel::ui
