// The Markdown rules of answers, as one table of texts and the runs they give.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ui/render/markdown.h"

namespace quorvel::ui {

// Declared in the namespace of Run, so that gtest finds it when printing a failed comparison and
// shows the text and style instead of raw bytes.
void PrintTo(const Run& run, std::ostream* os) {
    *os << "{\"" << run.text << "\", " << to_string(run.style) << "}";
}

namespace {

// One-letter style names keep each table row short.
constexpr auto P = RunStyle::Plain;
constexpr auto B = RunStyle::Bold;
constexpr auto I = RunStyle::Italic;
constexpr auto C = RunStyle::Code;
constexpr auto H1 = RunStyle::Heading1;
constexpr auto H2 = RunStyle::Heading2;
constexpr auto H3 = RunStyle::Heading3;

struct Case {
    const char* name;
    std::string text;
    Runs runs;
};

// Each row gives an input and the exact runs it yields. Markers that open with nothing after them
// give empty runs, as in "a*". A fence starts with a plain line-feed run before its code run.
const Case CASES[] = {
    {"Empty", "", {}},
    {"PlainWordsStayOneRun",
     "just text, <b>not markup</b> &amp; #1",
     {{"just text, <b>not markup</b> &amp; #1", P}}},
    {"WordThenBold", "word **bold**", {{"word ", P}, {"bold", B}}},
    {"UnderscoreBold", "__bold__ after", {{"bold", B}, {" after", P}}},
    {"Code", "`code`", {{"code", C}}},
    {"ItalicStar", "*it*", {{"it", I}}},
    {"ItalicUnderscore", "_it_", {{"it", I}}},
    {"UnderscoreInsideAWordIsText", "snake_case", {{"snake_case", P}}},
    {"TwoUnderscoresInAWordAreText", "MAX_RETRY_COUNT", {{"MAX_RETRY_COUNT", P}}},
    {"UnderscoreInsideAWordDoesNotClose", "_a_b_ c", {{"a_b", I}, {" c", P}}},
    {"SpacedAsterisksAreText", "2 * 3 * 4 = 24", {{"2 * 3 * 4 = 24", P}}},
    {"LoneSpacedPairIsText", "a ** b", {{"a ** b", P}}},
    {"SpacedAsteriskDoesNotClose", "*a * b*", {{"a * b", I}}},
    {"UnderscoreAfterAWordStillOpens", "x _y_", {{"x ", P}, {"y", I}}},
    {"SingleMarkerInsideBoldIsText", "**a*b**", {{"a*b", B}}},
    {"MarkersDoNotNest", "*a `b` **c***", {{"a `b` ", I}, {"c", I}, {"", B}}},
    {"CodeKeepsMarkers", "`a*b_c**d`", {{"a*b_c**d", C}}},
    {"UnclosedBoldRunsToTheEnd", "x **unclosed", {{"x ", P}, {"unclosed", B}}},
    {"UnclosedCodeRunsToTheEnd", "`open", {{"open", C}}},
    {"LoneMarkerAtEndIsEmptyItalic", "a*", {{"a", P}, {"", I}}},
    {"EmptyBold", "****", {{"", B}}},
    {"EmptyCode", "``", {{"", C}}},
    {"Heading1", "# Title", {{"Title", H1}}},
    {"Heading2TrimmedWithoutTrailingSpaces", "  ## Word   ", {{"Word", H2}}},
    {"Heading3", "### Small", {{"Small", H3}}},
    {"HeadingKeepsMarkersLiteral", "# **x** _y_", {{"**x** _y_", H1}}},
    {"FourHashesIsAParagraph", "#### x", {{"#### x", P}}},
    {"HashWithoutSpaceIsAParagraph", "#Word", {{"#Word", P}}},
    {"LoneHashIsAParagraphWithItsSpaces", "  #  ", {{"  #  ", P}}},
    {"UnicodeSpacesAreTrimmed", "\xC2\xA0## T\xE3\x80\x80", {{"T", H2}}},
    {"BulletHyphen", "- item", {{"\xE2\x80\xA2 item", P}}},
    {"BulletStarAfterSpaces", "   * item", {{"\xE2\x80\xA2 item", P}}},
    {"BulletWithInlineMarkers", "- **b** c", {{"\xE2\x80\xA2 ", P}, {"b", B}, {" c", P}}},
    {"HyphenWithoutSpaceIsAParagraph", "-item", {{"-item", P}}},
    {"ParagraphKeepsLeadingSpaces", "  para", {{"  para", P}}},
    {"LinesJoinedByLineFeeds", "a\nb", {{"a", P}, {"\n", P}, {"b", P}}},
    {"EmptyLineKept", "a\n\nb", {{"a", P}, {"\n", P}, {"\n", P}, {"b", P}}},
    {"FinalLineFeedAddsNothing", "a\n", {{"a", P}}},
    {"CarriageReturnLineFeed", "a\r\nb", {{"a", P}, {"\n", P}, {"b", P}}},
    {"CarriageReturnAtTheEndStays", "a\r", {{"a\r", P}}},
    {"FenceWithLanguage",
     "```rust\nlet x = 1;\n```\nafter",
     {{"\n", P}, {"let x = 1;", C}, {"\n", P}, {"after", P}}},
    {"CodeBlockKeepsMarkersAndSpaces",
     "```\n  **a** `b`\n\n# c\n```",
     {{"\n", P}, {"  **a** `b`\n\n# c", C}}},
    {"CodeBlockDropsLeadingEmptyLines", "```\n\n\nx\n```", {{"\n", P}, {"x", C}}},
    {"EmptyCodeBlock", "```\n```", {{"\n", P}, {"", C}}},
    {"UnclosedCodeBlockShownAtTheEnd", "```\nx\n\ny", {{"\n", P}, {"x\n\ny", C}}},
    {"LoneFenceShowsNothing", "```", {}},
    {"IndentedFenceIsAParagraph", "  ```", {{"  ", P}, {"", C}, {"", C}}},
    {"TextBeforeAndAfterABlock",
     "a\n```\nb\n```\nc",
     {{"a", P}, {"\n", P}, {"\n", P}, {"b", C}, {"\n", P}, {"c", P}}},
};

// Test listings show the case's name, not a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class MarkdownRules : public ::testing::TestWithParam<Case> {};

TEST_P(MarkdownRules, GivesTheRuns) {
    // The whole text is rendered in one call and compared with the row's runs.
    EXPECT_EQ(render_markdown(GetParam().text), GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(Table, MarkdownRules, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Feeds the text in pieces of `piece` bytes. Pieces split by bytes, so a size of 1 cuts multi-byte
// UTF-8 characters, such as the Unicode spaces in the table. push appends the finished runs and
// tail gives the runs for what is still pending.
Runs streamed(const std::string& text, size_t piece) {
    MarkdownStream stream;
    Runs runs;
    for (size_t at = 0; at < text.size(); at += piece)
        stream.push(std::string_view(text).substr(at, piece), runs);
    Runs tail = stream.tail();
    runs.insert(runs.end(), tail.begin(), tail.end());
    // Both sides of each comparison pass through shown_runs, so the tests compare what is shown
    // rather than raw run lists.
    return shown_runs(runs);
}

TEST(MarkdownStream, ShowsWhatTheWholeTextShowsAtEveryPieceSize) {
    for (const Case& c : CASES) {
        // Sizes 1, 2, 3 and 7 split markers and fences at different points. 1000 is longer than
        // any row, so that case is a single push.
        for (size_t piece : {1u, 2u, 3u, 7u, 1000u}) {
            EXPECT_EQ(streamed(c.text, piece), shown_runs(render_markdown(c.text)))
                << c.name << " in pieces of " << piece;
        }
    }
}

TEST(MarkdownStream, ShowsEachPrefixAsTheWholeTextWould) {
    // Mixes a heading, an italic left open, a fence with a language, a CRLF inside the block, a
    // bullet with bold, and text after it.
    const std::string text = "# T\nsome *it\n```py\n\nx = 1\r\n\ny\n```\n- **b**\nend";
    MarkdownStream stream;
    Runs done;
    // After every single byte, the finished runs plus the tail must show what rendering that
    // prefix would show, including markers still open.
    for (size_t i = 0; i < text.size(); ++i) {
        stream.push(text.substr(i, 1), done);
        Runs all = done;
        Runs tail = stream.tail();
        all.insert(all.end(), tail.begin(), tail.end());
        ASSERT_EQ(shown_runs(all), shown_runs(render_markdown(text.substr(0, i + 1))))
            << "prefix " << i;
    }
}

}  // namespace
}  // namespace quorvel::ui
