// A CodeHighlighter on GNU source-highlight's library: its language definitions (lang.map and
// the .lang files) and its colour styles (the "ide-eclipse" style for light themes, "darkness"
// for dark ones), read from its data folder. The program loads it as a module
// (highlight_module.h); tests link it directly.
#pragma once

#include <memory>
#include <string>

#include "core/text/code_highlighter.h"

namespace quorvel {

class SourceHighlighter final : public CodeHighlighter {
  public:
    /// Reads languages and styles from `data_folder` (source-highlight's own by default).
    explicit SourceHighlighter(std::string data_folder = "/usr/share/source-highlight");
    ~SourceHighlighter() override;

    std::vector<CodeStyle> styles() override;
    std::vector<CodeSpan> highlight(std::string_view language, std::string_view code,
                                    const std::atomic<bool>& stop) override;

    /// Lines longer than this many bytes keep the text's colour (the library's expressions
    /// take time out of proportion on very long lines).
    static constexpr std::size_t MAX_LINE = 2000;

  private:
    struct Library;
    std::unique_ptr<Library> library_;
};

}  // namespace quorvel
