// Answers as a reader sees them: the text shown (as copied as plain text) and the look of
// chosen characters, for the constructs of GitHub-flavoured Markdown; a growing answer that
// looks like the finished one at every moment; input that must not break anything.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QtMath>
#include <map>
#include <string>
#include <vector>

#include "ui/answer_look.h"
#include "ui/render/answer_builder.h"
#include "ui/render/answer_style.h"
#include "ui/render/code_buttons.h"
#include "ui/render/text_document.h"

namespace quorvel::ui {
namespace {

using test::describe;
using test::lookOf;

// The expected look of the first occurrence of needle. By default it is plain 13-pixel text with
// no link; an empty href means no link.
struct Look {
    const char* needle;
    int pixels = 13;
    bool bold = false, italic = false, strike = false, fixed = false;
    const char* href = "";
};

// One table row: the Markdown given, the plain text it must show, and the looks of chosen pieces
// of that text.
struct Case {
    const char* name;
    std::string markdown;
    std::string shown;
    std::vector<Look> looks;
};

// The helpers fill Look by position: pixels, then bold, italic, strike, fixed, href. bold() takes
// a pixel size so heading text can be described.
Look plain(const char* needle) {
    return {needle};
}
Look bold(const char* needle, int pixels = 13) {
    return {needle, pixels, true};
}
Look italic(const char* needle) {
    return {needle, 13, false, true};
}
Look code(const char* needle, int pixels = 13) {
    return {needle, pixels, false, false, false, true};
}
Look link(const char* needle, const char* href) {
    return {needle, 13, false, false, false, false, href};
}

const Case CASES[] = {
    {"SnakeCaseStaysAsWritten",
     "Edit config_local.yaml: MAX_RETRY_COUNT, snake_case_name and \\int_0 stay.",
     "Edit config_local.yaml: MAX_RETRY_COUNT, snake_case_name and \\int_0 stay.",
     {plain("local"), plain("RETRY"), plain("case_name"), plain("0 stay")}},
    {"SpacedAsterisksStayAsWritten",
     "2 * 3 * 4 = 24, a ** left open, and * alone",
     "2 * 3 * 4 = 24, a ** left open, and * alone",
     {plain("3 *"), plain("left"), plain("alone")}},
    {"Emphasis",
     "*it* **bold** ***both*** _under_ ~~gone~~ __strong__",
     "it bold both under gone strong",
     {italic("it"),
      bold("bold"),
      {"both", 13, true, true},
      italic("under"),
      {"gone", 13, false, false, true},
      bold("strong")}},
    {"HeadingsKeepInlineFormatting",
     "# Title with `code` and **bold**\n## Two\n### Three\n#### Four\nText",
     "Title with code and bold\n\nTwo\n\nThree\n\nFour\n\nText",
     {bold("Title", 19),
      {"code", 19, true, false, false, true},
      bold("bold", 19),
      bold("Two", 16),
      bold("Three", 14),
      bold("Four"),
      plain("Text")}},
    {"NestedOrderedListsKeepTheirNumbers",
     "1. one\n2. two\n   1. inner\n   2. inner two\n3. three",
     "1. one\n2. two\n1. inner\n2. inner two\n3. three",
     {plain("one"), plain("inner two")}},
    {"OrderedListGoesOnAfterACodeBlock",
     "1. first\n\n```\nx\n```\n\n2. second\n3. third",
     "1. first\n\nx\n\n2. second\n3. third",
     {code("x")}},
    {"BulletsByDepth", "- a\n  - b\n    - c\n- d", "\u2022 a\n\u25e6 b\n\u25aa c\n\u2022 d", {}},
    {"TaskLists",
     "- [ ] open task\n- [x] done task\n1. [ ] numbered",
     "\u2610 open task\n\u2611 done task\n\n1. \u2610 numbered",
     {plain("open")}},
    {"Quotes",
     "> quoted **text**\n>\n> > nested\n\nafter",
     "quoted text\n\nnested\n\nafter",
     {bold("text"), plain("nested")}},
    {"TableWithAlignment",
     "| Left | Center | Right |\n|:-----|:------:|------:|\n| a | *b* | `c` |\n| d | e | f |",
     "Left\tCenter\tRight\na\tb\tc\nd\te\tf",
     {bold("Left"), bold("Right"), plain("a"), italic("b"), code("c")}},
    {"LinksOfEveryScheme",
     "[site](https://qt.io) <http://a.org> www.b.org me@c.org [mail](mailto:x@y.z) "
     "[ftp](ftp://f.org/x) [js](javascript:alert(1)) [file](file:///etc/passwd) [rel](docs/x.md)",
     "site http://a.org www.b.org me@c.org mail ftp js file rel",
     {link("site", "https://qt.io"), link("http://a", "http://a.org"),
      link("www", "http://www.b.org"), link("me@", "mailto:me@c.org"), link("mail", "mailto:x@y.z"),
      link("ftp", "ftp://f.org/x"), link("js", "javascript:alert(1)"),
      link("file", "file:///etc/passwd"), link("rel", "docs/x.md")}},
    {"FenceWithLanguage",
     "Run:\n\n```python\nx = 1  # *not* italic\n\n```\nafter",
     "Run:\n\nx = 1  # *not* italic\n\n\nafter",
     {code("x = 1"), code("*not*")}},
    {"FenceWithoutLanguage",
     "```\n  indented **kept**\n\ttab\n```",
     "  indented **kept**\n\ttab",
     {code("indented"), code("**kept**")}},
    {"UnclosedFenceShowsItsCode", "```js\nlet a = `x`;", "let a = `x`;", {code("let")}},
    {"MathSpansVerbatim",
     "Area $\\pi r_1^2$ and $$E = m*c^2$$ done",
     "Area \\pi r_1^2 and E = m*c^2 done",
     {code("\\pi"), code("r_1"), code("E = m*c"), plain("done")}},
    {"LineBreaks", "one\ntwo  \nthree\\\nfour", "one\ntwo\nthree\nfour", {}},
    {"HtmlIsShownAsWritten",
     "<b>not bold</b> <script>x</script> &amp; &lt;tag&gt; &#x41; &unknown;",
     "<b>not bold</b> <script>x</script> & <tag> A &unknown;",
     {plain("not bold")}},
    {"ImagesShowTheirTextWithTheLink",
     "![a cat](https://x.org/cat.png) and ![](https://x.org/dog.png)",
     "a cat and https://x.org/dog.png",
     {link("a cat", "https://x.org/cat.png"), link("https://x.org/dog", "https://x.org/dog.png")}},
    {"Rule", "above\n\n---\n\nbelow", "above\n\nbelow", {}},
    {"Escapes",
     "\\*not italic\\* and \\_x\\_ and \\`y\\`",
     "*not italic* and _x_ and `y`",
     {plain("not")}},
    {"NulIsDropped", std::string("a\0b **c\0d**", 11), "ab cd", {bold("cd")}},
};

// Lets gtest name a failing case by its name instead of printing the whole struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public ::testing::TestWithParam<Case> {};

// Each look is checked on the first place its needle occurs. A needle that is not found stops the
// case, because the other fields would mean nothing.
TEST_P(Answers, ShowTheTextAndItsLook) {
    const Case& c = GetParam();
    QTextDocument document;
    set_answer_text(document, c.markdown);
    EXPECT_EQ(shownText(document).toStdString(), c.shown);
    for (const Look& want : c.looks) {
        const auto got = lookOf(document, QString::fromUtf8(want.needle));
        ASSERT_TRUE(got.found) << want.needle;
        EXPECT_EQ(got.pixels, want.pixels) << want.needle;
        EXPECT_EQ(got.bold, want.bold) << want.needle;
        EXPECT_EQ(got.italic, want.italic) << want.needle;
        EXPECT_EQ(got.strike, want.strike) << want.needle;
        EXPECT_EQ(got.fixed, want.fixed) << want.needle;
        EXPECT_EQ(got.href.toStdString(), want.href) << want.needle;
    }
}

// The case name becomes the test name, so each must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, Answers, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The frames in the document, in order, nested ones after their parent.
std::vector<QTextFrame*> framesOf(QTextFrame* parent) {
    // Depth-first: each frame is followed by all frames inside it, before its next sibling.
    std::vector<QTextFrame*> out;
    for (QTextFrame* f : parent->childFrames()) {
        out.push_back(f);
        for (QTextFrame* inner : framesOf(f)) out.push_back(inner);
    }
    return out;
}

// The frames of code blocks, in order.
std::vector<QTextFrame*> codeFrames(const QTextDocument& document) {
    // A code frame is known by its CodeLanguage property. The property is present even when no
    // language was given, as the tilde fence below shows.
    std::vector<QTextFrame*> out;
    for (QTextFrame* f : framesOf(document.rootFrame()))
        if (f->frameFormat().hasProperty(CodeLanguage)) out.push_back(f);
    return out;
}

// The pieces of tables, in order.
std::vector<QTextTable*> tables(const QTextDocument& document) {
    // Table frames that carry QuoteFrame are left out, so only the pieces of real tables are
    // returned.
    std::vector<QTextTable*> out;
    for (QTextFrame* f : framesOf(document.rootFrame()))
        if (auto* t = qobject_cast<QTextTable*>(f); t && !t->format().hasProperty(QuoteFrame))
            out.push_back(t);
    return out;
}

// The Python block's trailing blank line survives as a final newline, and the tab and double space
// are kept. The tilde fence has an empty language. The U+2029 in the sh block must stay a
// character of the code instead of splitting the block.
TEST(AnswerCode, FramesCarryTheLanguageAndTheExactCode) {
    QTextDocument document;
    set_answer_text(document,
                    "```python\nif x:\n\tprint('a  b')\n\n```\n\n~~~\nplain\n~~~\n\n"
                    "```sh\nls \u2029 -l\n```");
    const auto frames = codeFrames(document);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(languageOf(*frames[0]), "python");
    EXPECT_EQ(codeOf(*frames[0]), "if x:\n\tprint('a  b')\n");
    EXPECT_EQ(languageOf(*frames[1]), "");
    EXPECT_EQ(codeOf(*frames[1]), "plain");
    // A character that would break the block is kept as written.
    EXPECT_EQ(codeOf(*frames[2]), QStringLiteral("ls \u2029 -l"));
}

// The frame's first block is the header, marked CodeHeader, and the code starts on the next block.
// That line must sit at least CODE_HEADER - 4 pixels below the frame's top, and the header adds
// nothing to the shown text.
TEST(AnswerCode, TheHeaderLineLeavesRoomAndIsNotCopied) {
    QTextDocument document;
    document.setTextWidth(400);
    set_answer_text(document, "```rust\nfn main() {}\n```");
    const auto frames = codeFrames(document);
    ASSERT_EQ(frames.size(), 1u);
    const QTextBlock header = frames[0]->begin().currentBlock();
    EXPECT_TRUE(header.blockFormat().hasProperty(CodeHeader));
    const QTextBlock firstLine = header.next();
    EXPECT_EQ(firstLine.text(), "fn main() {}");
    auto* layout = document.documentLayout();
    EXPECT_GE(
        layout->blockBoundingRect(firstLine).top() - layout->frameBoundingRect(frames[0]).top(),
        AnswerStyle::CODE_HEADER - 4);
    EXPECT_EQ(shownText(document), "fn main() {}");
}

// The colour of the first character of `needle` in its block's layout, if it has one.
QColor colourOf(const QTextDocument& document, const char* needle) {
    const QTextCursor found =
        document.find(QString::fromUtf8(needle), 0, QTextDocument::FindCaseSensitively);
    if (found.isNull() || !found.block().layout()) return {};
    const int at = found.selectionStart() - found.block().position();
    for (const QTextLayout::FormatRange& r : found.block().layout()->formats())
        if (at >= r.start && at < r.start + r.length &&
            r.format.hasProperty(QTextFormat::ForegroundBrush))
            return r.format.foreground().color();
    return {};
}

// Polls up to 20 s for the first colours, because they may appear only after set_answer_text
// returns. Once "def" and "int" are coloured, the other checks run on the finished highlighting.
TEST(AnswerCode, KnownLanguagesGetColoursFromTheHighlighter) {
    QTextDocument document;
    set_answer_text(
        document,
        "```python\ndef f(x):\n    return 'text'  # a note\n```\n\n```c++\nint n = 4;\n```");
    // Keywords, strings and comments each get a colour of their own; names keep the text's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return colourOf(document, "def").isValid(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return colourOf(document, "int").isValid(); }, 20000));
    EXPECT_TRUE(colourOf(document, "'text'").isValid());
    EXPECT_TRUE(colourOf(document, "# a note").isValid());
    EXPECT_NE(colourOf(document, "def"), colourOf(document, "'text'"));
    EXPECT_FALSE(colourOf(document, "f(x)").isValid());
    // Colours change no text.
    EXPECT_EQ(shownText(document), "def f(x):\n    return 'text'  # a note\n\nint n = 4;");
}

// Lines appended to an open code block must be coloured too, and earlier lines must keep their
// colours.
TEST(AnswerCode, AGrowingBlockIsColouredAsItGrows) {
    QTextDocument document;
    LiveAnswerDocument answer(document, AnswerFormat::Rich);
    answer.append("```python\nimport os\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return colourOf(document, "import").isValid(); }, 20000));
    answer.append("while True:\n    pass\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return colourOf(document, "while").isValid(); }, 20000));
    EXPECT_TRUE(colourOf(document, "import").isValid());
}

// Builds four code blocks: one at top level, one in a quote, one in a list item, and one after
// SECTION_FRAMES quotes so it falls inside a section. Each button must be in its frame's right
// half, in the header line, and be found by copyButtonAt only within its own rectangle.
TEST(AnswerCode, CopyButtonsSitInTheHeaderAndFindTheirBlock) {
    std::string text =
        "```sh\ntop\n```\n\n> quoted:\n>\n> ```\n> in quote\n> ```\n\n"
        "1. item\n\n   ```py\n   in item\n   ```\n\n";
    // Enough frames before the last block that it lands in a section.
    for (int i = 0; i < AnswerBuilder::SECTION_FRAMES; ++i) text += "> q\n\n";
    text += "```\nin section\n```\n";
    QTextDocument document;
    document.setTextWidth(500);
    set_answer_text(document, text);
    const auto frames = codeFrames(document);
    ASSERT_EQ(frames.size(), 4u);
    auto* layout = document.documentLayout();
    for (QTextFrame* frame : frames) {
        SCOPED_TRACE(codeOf(*frame).toStdString());
        const QRectF box = layout->frameBoundingRect(frame);
        const QRectF button = copyButtonRect(document, *frame);
        // In the frame's header line, at its right end.
        EXPECT_TRUE(box.contains(button));
        // The header line starts inside the frame's border and padding.
        const qreal header =
            box.top() + frame->frameFormat().border() + frame->frameFormat().padding();
        EXPECT_GT(button.center().y(), header);
        EXPECT_LT(button.center().y(), header + AnswerStyle::CODE_HEADER - 8);
        EXPECT_GT(button.left(), box.center().x());
        EXPECT_EQ(copyButtonAt(document, button.center()), frame);
        // Two pixels left of the button and four below it, the hit test must find nothing.
        EXPECT_EQ(copyButtonAt(document, button.topLeft() - QPointF(2, 0)), nullptr);
        EXPECT_EQ(copyButtonAt(document, button.bottomRight() + QPointF(0, 4)), nullptr);
        // Painted: the label's pixels differ from the button's edge.
        QImage image(button.size().toSize() + QSize(2, 2), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(-button.topLeft() + QPointF(1, 1));
        paintCopyButtons(painter, document, button, QPalette());
        painter.end();
        QSet<QRgb> colours;
        // More than three colours across the middle row shows that something besides the
        // background and an edge was painted.
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, image.height() / 2));
        EXPECT_GT(colours.size(), 3);
    }
    // The button of the second frame, the one inside the quote, leads back to that block's code.
    EXPECT_EQ(codeOf(*copyButtonAt(document, copyButtonRect(document, *frames[1]).center())),
              "in quote");
}

// Compares the left margins of the blocks holding each item. A deeper item must sit further right,
// and returning to the outer list must return to its margin.
TEST(AnswerLists, NestedItemsAreIndentedFurther) {
    QTextDocument document;
    set_answer_text(document, "1. outer\n   - inner\n     1. innermost\n2. back");
    const auto leftOf = [&](const char* text) {
        return document.find(QString::fromUtf8(text), 0, QTextDocument::FindCaseSensitively)
            .block()
            .blockFormat()
            .leftMargin();
    };
    EXPECT_LT(leftOf("outer"), leftOf("inner"));
    EXPECT_LT(leftOf("inner"), leftOf("innermost"));
    EXPECT_EQ(leftOf("outer"), leftOf("back"));
}

// The room between two blocks shows whatever the blocks are: a paragraph, a code block, a quote
// or a table, one after another in any order. Measured on the painted page: a paragraph is its
// line, a frame is what it draws down its left edge (a code block's border, a quote's bar, a
// table's border).
TEST(AnswerGaps, EveryKindOfBlockKeepsItsGapToTheNext) {
    // Tries every ordered pair of two different kinds, twelve documents in all, and measures the
    // empty rows between the first block's bottom and the second block's top.
    const std::map<std::string, std::string> blocks = {{"para", "para text"},
                                                       {"code", "```\ncode text\n```"},
                                                       {"quote", "> quote text"},
                                                       {"table", "| table text |\n|---|\n| 1 |"}};
    for (const auto& [first, firstText] : blocks) {
        for (const auto& [second, secondText] : blocks) {
            if (first == second) continue;
            QTextDocument document;
            document.setTextWidth(500);
            set_answer_text(document, firstText + "\n\n" + secondText + "\n");
            QImage page(520, qCeil(document.size().height()) + 4, QImage::Format_RGB32);
            page.fill(Qt::white);
            QPainter painter(&page);
            document.drawContents(&painter);
            painter.end();
            // The paragraph's line, if there is one: the only text that reaches the left edge.
            QRect line;
            const QTextBlock paragraph = document.find("para text").block();
            // When there is no paragraph, line stays a null QRect with top 0 and bottom -1. The
            // exclusion below then never applies.
            if (paragraph.isValid())
                line = document.documentLayout()->blockBoundingRect(paragraph).toAlignedRect();
            // Rows painted at the left edge, the paragraph's line left out, as runs [top, end).
            const int left = qRound(document.documentMargin());
            std::vector<std::pair<int, int>> runs;
            for (int y = 0; y < page.height(); ++y) {
                bool ink = false;
                // Samples four pixel columns around the document margin, where frame edges and the
                // paragraph text begin.
                for (int x = left - 1; x <= left + 2; ++x)
                    ink = ink || page.pixel(x, y) != qRgb(255, 255, 255);
                ink = ink && !(y >= line.top() && y <= line.bottom());
                if (!ink) continue;
                if (!runs.empty() && runs.back().second == y)
                    ++runs.back().second;
                else
                    runs.emplace_back(y, y + 1);
            }
            // Each frame must give exactly one painted run. For example, code then table gives two
            // runs, and para then quote gives one.
            const int frames = (first != "para") + (second != "para");
            ASSERT_EQ(runs.size(), std::size_t(frames)) << first << " then " << second;
            // A paragraph's extent comes from its layout rectangle; a frame's comes from its
            // painted run.
            const int firstEnd = first == "para" ? line.bottom() + 1 : runs.front().second;
            const int secondTop = second == "para" ? line.top() : runs.back().first;
            const int gap = secondTop - firstEnd;
            // The gap must be at least PARAGRAPH_GAP - 1 and at most twice PARAGRAPH_GAP plus 1,
            // allowing a pixel of rounding either way.
            EXPECT_GE(gap, AnswerStyle::PARAGRAPH_GAP - 1) << first << " then " << second;
            EXPECT_LE(gap, AnswerStyle::PARAGRAPH_GAP * 2 + 1) << first << " then " << second;
        }
    }
}

// The fourth column has no colon in its rule and must align left, like the first.
TEST(AnswerTables, CellsFollowTheirColumnsAlignment) {
    QTextDocument document;
    set_answer_text(document, "| L | C | R | D |\n|:--|:-:|--:|---|\n| a | b | c | d |");
    const auto alignOf = [&](const char* text) {
        return document.find(QString::fromUtf8(text), 0, QTextDocument::FindCaseSensitively)
                   .block()
                   .blockFormat()
                   .alignment() &
               Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(alignOf("a"), Qt::AlignLeft);
    EXPECT_EQ(alignOf("b"), Qt::AlignHCenter);
    EXPECT_EQ(alignOf("c"), Qt::AlignRight);
    EXPECT_EQ(alignOf("d"), Qt::AlignLeft);
}

// Two tables that cannot fit in 300 pixels: fourteen columns of long addresses, and a
// 400-character word in one cell. Each table piece and the whole document must stay within the
// width, plus half a pixel for rounding.
TEST(AnswerTables, NeverWiderThanTheText) {
    std::string wide = "|";
    std::string rule = "|";
    std::string row = "|";
    for (int c = 0; c < 14; ++c) {
        wide += " heading" + std::to_string(c) + " |";
        rule += "---|";
        row += " https://example.org/a/rather/long/path/" + std::to_string(c) + " |";
    }
    for (const std::string& text :
         {wide + "\n" + rule + "\n" + row,
          std::string("| a | b |\n|---|---|\n| ") + std::string(400, 'x') + " | y |"}) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setTextWidth(300);
        set_answer_text(document, text);
        ASSERT_FALSE(tables(document).empty());
        for (QTextTable* table : tables(document))
            EXPECT_LE(document.documentLayout()->frameBoundingRect(table).width(), 300.5);
        EXPECT_LE(document.size().width(), 300.5);
    }
}

// The header and 1000 rows give 1001 lines, so 1000 newlines. The table must be split into several
// pieces, all with the first piece's two column widths.
TEST(AnswerTables, ALongTableShowsEveryRowInPiecesOfTheSameColumns) {
    std::string text = "| n | square |\n|--:|---|\n";
    for (int i = 0; i < 1000; ++i)
        text += "| " + std::to_string(i) + " | " + std::to_string(i * i) + " |\n";
    QTextDocument document;
    set_answer_text(document, text);
    const QString shown = shownText(document);
    EXPECT_EQ(shown.count(QLatin1Char('\n')), 1000);
    EXPECT_TRUE(shown.startsWith("n\tsquare\n0\t0\n1\t1\n"));
    EXPECT_TRUE(shown.endsWith("999\t998001"));
    const auto pieces = tables(document);
    ASSERT_GT(pieces.size(), 1u);
    const auto columns = pieces[0]->format().columnWidthConstraints();
    EXPECT_EQ(columns.size(), 2);
    for (QTextTable* piece : pieces) EXPECT_EQ(piece->format().columnWidthConstraints(), columns);
}

// On the painted page a long table is one grid: its pieces meet without a gap or a doubled
// line. Measured down the inside of the first column, below the header: every row's line is as
// thick as the first and as far from the next.
TEST(AnswerTables, ALongTableIsOneGridAcrossItsPieces) {
    // 100 rows are enough to split the table into at least three pieces.
    std::string text = "| n | square |\n|---|---|\n";
    for (int i = 0; i < 100; ++i)
        text += "| r" + std::to_string(i) + " | " + std::to_string(i * i) + " |\n";
    QTextDocument document;
    document.setTextWidth(500);
    set_answer_text(document, text);
    ASSERT_GT(tables(document).size(), 2u);
    QImage page(520, qCeil(document.size().height()) + 4, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    document.drawContents(&painter);
    painter.end();
    const QTextBlock first = document.find("r0").block();
    const int top = qFloor(document.documentLayout()->blockBoundingRect(first).top());
    // Inside the first column, left of its text: only the lines between rows are painted.
    const int x = qRound(document.documentMargin()) + 3;
    std::vector<std::pair<int, int>> lines;  // [top, end) of each painted run
    for (int y = top; y < page.height(); ++y) {
        if (page.pixel(x, y) == qRgb(255, 255, 255)) continue;
        if (!lines.empty() && lines.back().second == y)
            ++lines.back().second;
        else
            lines.emplace_back(y, y + 1);
    }
    // A doubled line where two pieces meet would show as a thicker run or a shorter step than the
    // first.
    ASSERT_GE(lines.size(), 99u);
    const int thickness = lines[0].second - lines[0].first;
    const int pitch = lines[1].first - lines[0].first;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].second - lines[i].first, thickness) << "line " << i;
        if (i + 1 < lines.size()) {
            // The step may vary by one pixel because row positions are rounded.
            EXPECT_NEAR(lines[i + 1].first - lines[i].first, pitch, 1) << "after line " << i;
        }
    }
}

TEST(AnswerSections, ManyFramesGoInSectionsThatShowNothingThemselves) {
    // Twice SECTION_FRAMES plus 40 code blocks. The root may hold at most SECTION_FRAMES + 2
    // frames, so most blocks must sit inside section frames, yet every code frame is still found
    // and shown in order.
    constexpr int STEPS = AnswerBuilder::SECTION_FRAMES * 2 + 40;
    std::string text;
    for (int i = 0; i < STEPS; ++i)
        text += "Step " + std::to_string(i) + "\n\n```sh\necho " + std::to_string(i) + "\n```\n\n";
    QTextDocument document;
    document.setTextWidth(400);
    set_answer_text(document, text);
    EXPECT_LE(document.rootFrame()->childFrames().size(), AnswerBuilder::SECTION_FRAMES + 2);
    EXPECT_EQ(codeFrames(document).size(), static_cast<size_t>(STEPS));
    const QString shown = shownText(document);
    EXPECT_TRUE(shown.startsWith("Step 0\n\necho 0\n\nStep 1\n\necho 1"));
    EXPECT_TRUE(shown.endsWith(QString("Step %1\n\necho %1").arg(STEPS - 1)))
        << shown.right(60).toStdString();
    // Every step is the same height, in a section or not.
    auto* layout = document.documentLayout();
    const auto frames = codeFrames(document);
    const qreal step =
        layout->frameBoundingRect(frames[1]).top() - layout->frameBoundingRect(frames[0]).top();
    // ASSERT stops at the first step that differs, instead of reporting every later one.
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(layout->frameBoundingRect(frames[i]).top() -
                      layout->frameBoundingRect(frames[i - 1]).top(),
                  step)
            << i;
    // A live answer that crosses into sections looks the same at each piece.
    QTextDocument live;
    LiveAnswerDocument answer(live, AnswerFormat::Rich);
    // Pieces of about a ninth of the text plus 7 bytes, so the live answer is checked about nine
    // times as it crosses into sections. substr clamps the last piece at the end of the text.
    const size_t piece = text.size() / 9 + 7;
    for (size_t at = 0; at < text.size(); at += piece) {
        answer.append(std::string_view(text).substr(at, piece));
        QTextDocument whole;
        set_answer_text(whole, text.substr(0, at + piece), AnswerFormat::Rich);
        ASSERT_EQ(describe(live), describe(whole)) << "after " << at + piece << " bytes";
    }
}

// Copying from "para" to the end of "item" keeps the bullet. Starting two characters before the
// end of "item" and running into the table gives its cells with tabs and newlines.
TEST(AnswerCopy, ASelectionCopiesWhatItCovers) {
    QTextDocument document;
    set_answer_text(document, "first **para**\n\n- item\n\n| a | b |\n|---|---|\n| 1 | 2 |");
    const int from = document.find("para").selectionStart();
    const int to = document.find("item").selectionEnd();
    EXPECT_EQ(shownText(document, from, to).toStdString(), "para\n\n\u2022 item");
    const int cell = document.find("2").selectionEnd();
    EXPECT_EQ(shownText(document, to - 2, cell).toStdString(), "em\n\na\tb\n1\t2");
}

// Only http, https and mailto open, whatever the case of the scheme. A scheme with nothing after
// it, such as "http:" or "mailto:", does not.
TEST(AnswerLinks, OnlyWebAndMailAddressesOpen) {
    for (const char* href :
         {"http://a.org", "https://a.org/x?y", "mailto:me@a.org", "HTTPS://A.ORG"})
        EXPECT_TRUE(opensLink(QString::fromUtf8(href))) << href;
    for (const char* href : {"javascript:alert(1)", "file:///etc/passwd", "ftp://a.org",
                             "docs/x.md", "", "data:text/html,x", "http:", "mailto:"})
        EXPECT_FALSE(opensLink(QString::fromUtf8(href))) << href;
}

// The answers of the table, then one with every construct at once.
std::vector<std::string> growingAnswers() {
    // Besides every table case and all of them joined, adds a text of lazy continuation lines, a
    // setext heading and reference links defined before and after their use. The last ones are
    // short texts whose reading depends on the text before them.
    std::vector<std::string> out;
    for (const Case& c : CASES) out.push_back(c.markdown);
    std::string all;
    for (const Case& c : CASES) all += c.markdown + "\n\n";
    out.push_back(all);
    out.push_back(
        "Intro\n\n1. a\n\n   para in a\n2. b\n   ```\n   code in b\n   ```\n\n> quote\n"
        "continued lazily\n\n| x | y |\n|---|---|\n| 1 | 2 |\nnot a row? |\n\nSetext\n===\n\n"
        "[ref]: https://r.org\n\nuse [ref] and [later]\n\n[later]: https://l.org\n\nend");
    // A paragraph that shows nothing (a NUL), then a heading that turns into its next line.
    out.push_back(std::string("\0\n#`", 4));
    // A list read after the settled text above it: a tab-indented empty item after a lazy line
    // stays in the list (read alone from the list's first line, it began a list of its own).
    out.push_back("`\n\n- y\n0\n\n\r\t*");
    out.push_back("Intro\n\n- y\n0\n\n\n\t*\n\nafter\n");
    return out;
}

// Appends each text in pieces of 1, 5 and 64 bytes and compares the live document after every
// piece with a fresh render of the same prefix. A text holding "]:" is compared only after
// finish().
TEST(LiveAnswer, LooksLikeTheFinishedAnswerAfterEveryPiece) {
    for (const std::string& text : growingAnswers()) {
        for (size_t piece : {1u, 5u, 64u}) {
            QTextDocument live;
            LiveAnswerDocument answer(live, AnswerFormat::Rich);
            for (size_t at = 0; at < text.size(); at += piece) {
                answer.append(std::string_view(text).substr(at, piece));
                // A link defined below its use catches up at the end.
                if (text.find("]:") != std::string::npos) continue;
                QTextDocument whole;
                set_answer_text(whole, text.substr(0, at + piece), AnswerFormat::Rich);
                ASSERT_EQ(describe(live), describe(whole))
                    << "after " << at + piece << " bytes in pieces of " << piece << " of:\n"
                    << text;
            }
            answer.finish();
            QTextDocument whole;
            set_answer_text(whole, text, AnswerFormat::Rich);
            ASSERT_EQ(describe(live), describe(whole)) << "finished, pieces of " << piece;
        }
    }
}

// The header is appended first, then one row per append. After finish() the table must equal one
// rendered whole, with the last row intact.
TEST(LiveAnswer, ALongTableGrowsRowByRow) {
    std::string text = "| n | text |\n|---|---|\n";
    QTextDocument live;
    LiveAnswerDocument answer(live, AnswerFormat::Rich);
    answer.append(text);
    for (int i = 0; i < 100; ++i) {
        const std::string row = "| " + std::to_string(i) + " | row " + std::to_string(i) + " |\n";
        text += row;
        answer.append(row);
    }
    answer.finish();
    QTextDocument whole;
    set_answer_text(whole, text, AnswerFormat::Rich);
    EXPECT_EQ(describe(live), describe(whole));
    EXPECT_TRUE(shownText(live).endsWith("99\trow 99"));
}

// Appends 40 pieces of ten lines each and records the earliest position any contentsChange
// reports. Once the document exceeds three BLOCK_CHARACTERS, no change may start before the last
// BLOCK_CHARACTERS + 10 characters.
TEST(LiveAnswer, GrowingCodeChangesOnlyItsEnd) {
    std::string text = "Intro\n\n```c\n";
    QTextDocument live;
    live.setTextWidth(400);
    LiveAnswerDocument answer(live, AnswerFormat::Rich);
    answer.append(text);
    for (int i = 0; i < 40; ++i) {
        std::string lines;
        for (int j = 0; j < 10; ++j)
            lines += "int value_" + std::to_string(i * 10 + j) + " = " + std::to_string(j) + ";\n";
        text += lines;
        // Once the code spans several blocks, a piece changes only the end of the document.
        int first = live.characterCount();
        const auto connection =
            QObject::connect(&live, &QTextDocument::contentsChange,
                             [&first](int from, int, int) { first = std::min(first, from); });
        const int before = live.characterCount();
        answer.append(lines);
        QObject::disconnect(connection);
        if (before > 3 * AnswerStyle::BLOCK_CHARACTERS) {
            ASSERT_GT(first, before - AnswerStyle::BLOCK_CHARACTERS - 10) << "piece " << i;
        }
    }
    answer.finish();
    QTextDocument whole;
    whole.setTextWidth(400);
    set_answer_text(whole, text, AnswerFormat::Rich);
    EXPECT_EQ(describe(live), describe(whole));
}

// Input no model should send, shown without a crash.
TEST(BadInput, IsShown) {
    // Each input must lay out to a positive height and still show its marker text. The inputs are
    // 500 levels of list and quote nesting, 10000 table rows, an unclosed fence with 100000
    // characters, a 1 MiB word, 2^18 asterisks or brackets, broken UTF-8 and a NUL.
    std::string deepList, deepQuote;
    for (int i = 0; i < 500; ++i) {
        deepList +=
            std::string(static_cast<size_t>(i) * 2, ' ') + "- level " + std::to_string(i) + "\n";
        deepQuote +=
            std::string(static_cast<size_t>(i), '>') + " quote " + std::to_string(i) + "\n";
    }
    std::string table = "| a | b |\n|---|---|\n";
    for (int i = 0; i < 10000; ++i) table += "| " + std::to_string(i) + " | x |\n";
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {deepList, "level 499"},
        {deepQuote, "quote 499"},
        {table, "9999\tx"},
        {"```\nunclosed\n" + std::string(100000, 'y'), "unclosed"},
        {std::string(1 << 20, 'w'), "www"},
        {std::string(1 << 18, '*') + "x", "x"},
        {std::string(1 << 18, '[') + "x", "x"},
        {"bad \xff\xfe utf-8 \xc3", "utf-8"},
        {std::string("nul\0nul", 7), "nulnul"},
    };
    for (const auto& [text, seen] : inputs) {
        QTextDocument document;
        document.setTextWidth(500);
        set_answer_text(document, text);
        EXPECT_GT(document.size().height(), 0);
        EXPECT_TRUE(shownText(document).contains(QString::fromUtf8(seen))) << seen;
    }
}

// In the simple format, heading marks, bold and code are still applied. Snake case, spaced
// asterisks and a table row stay as written.
TEST(SimpleFormatting, ShowsTheLineRulesWithTheMend) {
    QTextDocument document;
    set_answer_text(document, "# Head\nconfig_local.yaml, 2 * 3 and **bold** `x`\n| a | b |",
                    AnswerFormat::Simple);
    EXPECT_EQ(shownText(document).toStdString(),
              "Head\nconfig_local.yaml, 2 * 3 and bold x\n| a | b |");
    EXPECT_TRUE(lookOf(document, "bold").bold);
    EXPECT_FALSE(lookOf(document, "local").italic);
    EXPECT_TRUE(lookOf(document, "x").fixed);
}

}  // namespace
}  // namespace quorvel::ui
