// Colours for code: what a highlighter gives for a block of code in a named language. The
// program's highlighter is GNU source-highlight, in a module loaded on first use
// (platform/linux/highlight_module.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// A kind of text in code ("keyword", "comment", "string", ...) and its colour in a light and
/// in a dark theme, as "#rrggbb"; empty where the text keeps its own colour.
struct CodeStyle {
    std::string name;
    std::string light;
    std::string dark;
};

/// A stretch of one line of code in one style. Offsets count bytes of the line's UTF-8.
struct CodeSpan {
    std::uint32_t line = 0;  ///< 0 for the code's first line
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t style = 0;  ///< index into CodeHighlighter::styles()
    bool operator==(const CodeSpan&) const = default;
};

/// A highlighter. Calls may come from any one thread at a time.
class CodeHighlighter {
  public:
    virtual ~CodeHighlighter() = default;

    /// The styles the spans name. The list only grows: an index keeps its style.
    virtual std::vector<CodeStyle> styles() = 0;

    /// The coloured stretches of `code` (lines apart by line feeds) in `language`, the word after
    /// a code fence ("python", "c++", "js", "bash", ...; any case). An unknown language, or a
    /// failure, gives none. Ends early with what it has once `stop` is set.
    virtual std::vector<CodeSpan> highlight(std::string_view language, std::string_view code,
                                            const std::atomic<bool>& stop) = 0;
};

}  // namespace quorvel
