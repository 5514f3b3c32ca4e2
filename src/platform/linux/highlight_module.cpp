#include "platform/linux/highlight_module.h"

#include "platform/linux/module_loader.h"

namespace quorvel {

LazyCodeHighlighter::LazyCodeHighlighter(std::vector<std::string> module_paths)
    : paths_(std::move(module_paths)) {}

LazyCodeHighlighter::~LazyCodeHighlighter() = default;

CodeHighlighter* LazyCodeHighlighter::loaded() {
    std::call_once(once_, [this] {
        auto make = load_module_symbol(paths_, HIGHLIGHT_MODULE_NAME, NEW_CODE_HIGHLIGHTER_SYMBOL);
        if (!make) {
            failure_ = make.error();
            return;
        }
        highlighter_.reset(reinterpret_cast<NewCodeHighlighterFn*>(*make)());
    });
    return highlighter_.get();
}

std::vector<CodeStyle> LazyCodeHighlighter::styles() {
    CodeHighlighter* h = loaded();
    return h ? h->styles() : std::vector<CodeStyle>{};
}

std::vector<CodeSpan> LazyCodeHighlighter::highlight(std::string_view language,
                                                     std::string_view code,
                                                     const std::atomic<bool>& stop) {
    CodeHighlighter* h = loaded();
    return h ? h->highlight(language, code, stop) : std::vector<CodeSpan>{};
}

}  // namespace quorvel
