// Arbitrary text as a rich answer in a QTextDocument (offscreen): built whole and laid out
// without a crash, its text as shown taken whole and for a selection; and the same text arriving
// in pieces gives, at several moments and once finished, the document the text so far gives
// whole. A link reference defined below its use may change settled text, so with one the
// documents must agree once the answer is finished.
#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "ui/answer_look.h"
#include "ui/render/code_colours.h"
#include "ui/render/text_document.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Two documents that must be the same, described; both are printed when they differ.
void same(const std::string& live, const std::string& whole, std::size_t bytes) {
    if (live == whole) return;
    std::fprintf(stderr, "after %zu bytes, growing:\n%s\nwhole:\n%s\n", bytes, live.c_str(),
                 whole.c_str());
    std::abort();
}

// Colours are worked out on another thread and arrive later; the documents here are compared
// before any could, so no highlighter is asked.
class NoColours final : public CodeHighlighter {
  public:
    std::vector<CodeStyle> styles() override { return {}; }
    std::vector<CodeSpan> highlight(std::string_view, std::string_view,
                                    const std::atomic<bool>&) override {
        return {};
    }
};

constexpr int TEXT_WIDTH = 300;
constexpr std::size_t CHECKS = 12;  // moments a growing answer is compared with the whole

std::string whole(std::string_view text) {
    QTextDocument document;
    document.setTextWidth(TEXT_WIDTH);
    set_answer_text(document, text, AnswerFormat::Rich);
    return test::describe(document);
}

}  // namespace

// Qt keeps fonts, glyphs and its application object until the end.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6\nleak:libfontconfig.so\nleak:libglib-2.0.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "answer_document_fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    setCodeHighlighter([] { return std::make_unique<NoColours>(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the piece size of the growing answer.
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 61;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    QTextDocument document;
    document.setTextWidth(TEXT_WIDTH);
    set_answer_text(document, text, AnswerFormat::Rich);
    check(document.documentLayout()->documentSize().height() >= 0);
    const QString shown = shownText(document);
    const int end = document.characterCount() - 1;
    shownText(document, end / 3, end - end / 4);
    const std::string finished = test::describe(document);

    const bool definitions = text.find("]:") != std::string_view::npos;
    const std::size_t pieces = (text.size() + piece - 1) / piece;
    const std::size_t every = std::max<std::size_t>(1, pieces / CHECKS);
    QTextDocument live;
    live.setTextWidth(TEXT_WIDTH);
    LiveAnswerDocument answer(live, AnswerFormat::Rich);
    for (std::size_t i = 0; i < pieces; ++i) {
        answer.append(text.substr(i * piece, piece));
        if (!definitions && (i % every == every - 1 || i + 1 == pieces))
            same(test::describe(live), whole(text.substr(0, (i + 1) * piece)), (i + 1) * piece);
    }
    answer.finish();
    same(test::describe(live), finished, text.size());
    check(shownText(live) == shown);
    live.documentLayout()->documentSize();
    return 0;
}
