// Simple formatting's runs built into QTextDocuments: the fonts of each style, text shown
// without NULs and never read as markup, and an answer shown while it arrives looking like the
// finished one.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <string>
#include <vector>

#include "ui/render/text_document.h"

namespace quorvel::ui {
namespace {

// What a reader sees: the text cut where the look of the characters changes.
struct Look {
    std::string text;
    int pixels;
    bool bold;
    bool italic;
    bool fixed;
    bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Look& l) {
    return os << "{\"" << l.text << "\" " << l.pixels << (l.bold ? " bold" : "")
              << (l.italic ? " italic" : "") << (l.fixed ? " fixed" : "") << "}";
}

std::vector<Look> looks(const QTextDocument& document) {
    std::vector<Look> out;
    // Merges a look into the previous one when size, weight, slant and pitch all match, so the
    // comparison does not depend on how Qt happens to split text into fragments.
    const auto add = [&](Look look) {
        if (!out.empty() && out.back().pixels == look.pixels && out.back().bold == look.bold &&
            out.back().italic == look.italic && out.back().fixed == look.fixed)
            out.back().text += look.text;
        else
            out.push_back(std::move(look));
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Block boundaries appear in no fragment's text, so a plain 13-pixel line feed stands for
        // each one; it merges into neighbouring plain runs, which is why the expected looks hold
        // runs such as "\nplain " and "\n\n".
        if (block != document.begin()) add({"\n", 13, false, false, false});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QFont font = fragment.charFormat().font();
            // Pitch is read through QFontInfo, which reports the font actually resolved for this
            // format rather than only what was requested.
            add({fragment.text().toStdString(), font.pixelSize(), font.bold(), font.italic(),
                 QFontInfo(font).fixedPitch()});
        }
    }
    return out;
}

TEST(TextDocument, EachStyleHasItsFont) {
    QTextDocument document;
    set_answer_text(document,
                    "# One\n## Two\n### Three\nplain **bold** *italic* `code`\n```\nblock\n```",
                    AnswerFormat::Simple);
    // Headings one, two and three get 19, 16 and 14 pixels, bold; their markers, the asterisks,
    // the backticks and the fence lines show no text of their own.
    const std::vector<Look> expected = {
        {"One", 19, true, false, false},    {"\n", 13, false, false, false},
        {"Two", 16, true, false, false},    {"\n", 13, false, false, false},
        {"Three", 14, true, false, false},  {"\nplain ", 13, false, false, false},
        {"bold", 13, true, false, false},   {" ", 13, false, false, false},
        {"italic", 13, false, true, false}, {" ", 13, false, false, false},
        {"code", 13, false, false, true},   {"\n\n", 13, false, false, false},
        {"block", 13, false, false, true},
    };
    EXPECT_EQ(looks(document), expected);
    // The plain style must use the family of the system's general font.
    EXPECT_EQ(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
              TextFormats::standard().plain.font().family());
}

TEST(TextDocument, NulCharactersAreDropped) {
    using namespace std::string_literals;
    QTextDocument answer, plain;
    // The s literal keeps the embedded NULs in the std::string; a plain C string would end at the
    // first one.
    set_answer_text(answer, "a\0b **c\0d**"s, AnswerFormat::Simple);
    set_plain_text(plain, "x\0y\0"s);
    EXPECT_EQ(answer.toPlainText(), "ab cd");
    EXPECT_EQ(plain.toPlainText(), "xy");
    // A text made only of NULs shows as the empty string.
    EXPECT_EQ(shown_text("\0\0"s), "");
}

TEST(TextDocument, PlainTextIsShownExactlyAsGiven) {
    // Holds Markdown markers, an HTML tag and an entity, any of which would change the text if it
    // were read as formatting.
    const std::string typed = "**not bold** <b>no tag</b> &amp; # no heading\n- no bullet";
    QTextDocument document;
    set_plain_text(document, typed);
    EXPECT_EQ(document.toPlainText().toStdString(), typed);
    // Every run must be 13-pixel text that is not bold, italic or fixed-pitch.
    for (const Look& look : looks(document)) {
        EXPECT_EQ(look.pixels, 13);
        EXPECT_FALSE(look.bold || look.italic || look.fixed);
    }
}

TEST(LiveAnswerDocument, LooksLikeTheFinishedAnswerAfterEveryPiece) {
    const std::string text =
        "# Plan\nFirst *do* this:\n- **one**\n- two `x`\n```cpp\nint main() {}\n\n```\nDone.";
    QTextDocument live;
    LiveAnswerDocument answer(live, AnswerFormat::Simple);
    // Feeds three bytes at a time, so markers such as ** and ``` arrive split across pieces. After
    // each piece, the live document must match one built from scratch from the same prefix. substr
    // stops at the end of the text, so the last step compares against the whole answer even when
    // its length is not a multiple of three.
    for (size_t at = 0; at < text.size(); at += 3) {
        answer.append(std::string_view(text).substr(at, 3));
        QTextDocument whole;
        set_answer_text(whole, text.substr(0, at + 3), AnswerFormat::Simple);
        ASSERT_EQ(looks(live), looks(whole)) << "after " << at + 3 << " bytes";
    }
}

}  // namespace
}  // namespace quorvel::ui
