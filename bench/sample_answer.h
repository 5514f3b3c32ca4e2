// Answers as models write them, for the formatting benchmarks: headings, paragraphs with inline
// styles and links, nested and ordered lists, task lists, a quote, a table and code blocks.
#pragma once

#include <iterator>
#include <string>

namespace quorvel::bench {

inline std::string rich_answer(size_t bytes) {
    static const char* const parts[] = {
        "## Section heading with `code`\n\n",
        "This paragraph explains the **main idea** with a few *emphasised* words, a file name "
        "like `config_local.yaml`, a link to [the manual](https://example.org/manual) and some "
        "plain text that runs on for a while to fill a line or two.\n\n",
        "1. First step, with snake_case_names and 2 * 3 * 4 = 24\n"
        "2. Second step\n   - a nested point\n   - another one with ~~old~~ new text\n"
        "3. Third step\n\n",
        "- [x] done task\n- [ ] open task\n\n",
        "> A quoted remark that is worth keeping in mind, with **bold** words.\n\n",
        "| Option | Default | Meaning |\n|:-------|:-------:|--------:|\n"
        "| `width` | 80 | the column width |\n| `tabs` | off | tabs or spaces |\n\n",
        "```python\ndef answer(x):\n    # the answer to everything\n    return x * 42\n```\n\n",
        "### Smaller heading\n\nMath like $E = mc^2$ stays as written; see https://qt.io "
        "for more.\n\n",
        "```cpp\nint main() {\n    return 0;  // done\n}\n```\n\n",
    };
    std::string out;
    for (size_t i = 0; out.size() < bytes; ++i) out += parts[i % std::size(parts)];
    out.resize(bytes);
    return out;
}

/// The answer of the older page benchmark: headings, paragraphs with inline markers, bullet
/// lists and a code block, no tables or quotes.
inline std::string plain_answer(size_t bytes) {
    static const char* const parts[] = {
        "## Section heading\n",
        "This paragraph explains the **main idea** with a few *emphasised* words, a file name "
        "like `config.json` and some plain text that runs on for a while to fill a line.\n",
        "- a first point about __something__ important\n",
        "- a second point with `code` in it\n",
        "* a third point, plain\n",
        "```python\ndef answer(x):\n    return x * 42  # *not* italic\n```\n",
        "### Smaller heading\n",
        "Another paragraph: snake_case_names show the underscore rule, and long lines wrap "
        "at the bubble's width without being clipped anywhere at all.\n\n",
    };
    std::string out;
    for (size_t i = 0; out.size() < bytes; ++i) out += parts[i % std::size(parts)];
    out.resize(bytes);
    return out;
}

}  // namespace quorvel::bench
