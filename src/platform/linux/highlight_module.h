// The code highlighter behind a module the program loads when code is first coloured. GNU
// source-highlight brings Boost.Regex and ICU; linked into the program they doubled the time
// the dynamic loader takes to start a bare Qt program (measured: 26 ms against 53 ms).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/code_highlighter.h"

namespace quorvel {

/// The entry point the module exports: a new SourceHighlighter.
extern "C" using NewCodeHighlighterFn = CodeHighlighter * ();
inline constexpr char NEW_CODE_HIGHLIGHTER_SYMBOL[] = "quorvel_new_code_highlighter";
inline constexpr char HIGHLIGHT_MODULE_NAME[] = "libquorvel-highlight.so";

/// A CodeHighlighter that loads the module from the first of `module_paths` that has it on its
/// first call and hands every call to the highlighter it makes. Without the module, code has
/// no colours (`failure()` says why).
class LazyCodeHighlighter final : public CodeHighlighter {
  public:
    explicit LazyCodeHighlighter(std::vector<std::string> module_paths);
    ~LazyCodeHighlighter() override;

    std::vector<CodeStyle> styles() override;
    std::vector<CodeSpan> highlight(std::string_view language, std::string_view code,
                                    const std::atomic<bool>& stop) override;

    /// Why the module could not be loaded (empty while it loads or did).
    std::string failure() const { return failure_; }

  private:
    CodeHighlighter* loaded();

    std::vector<std::string> paths_;
    std::once_flag once_;
    std::unique_ptr<CodeHighlighter> highlighter_;
    std::string failure_;
};

}  // namespace quorvel
