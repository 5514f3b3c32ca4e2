// How formatted answers look: the character formats of text and the formats of blocks, code
// frames, quotes and tables. Colours that must read on light and dark bubbles alike are grey
// with some transparency; the link colour comes from the palette the answer is built for.
#pragma once

#include <QColor>
#include <QFont>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextFrameFormat>
#include <QTextListFormat>
#include <QTextTableCellFormat>
#include <QTextTableFormat>
#include <array>
#include <cstdint>
#include <vector>

class QPalette;

namespace quorvel::ui {

/// Inline styles in effect at a character, as bits.
enum InlineStyle : std::uint8_t {
    Emphasis = 1,
    Strong = 2,
    Strike = 4,
    InlineCode = 8,  ///< code spans and math spans: the code font, verbatim
    Link = 16,
    HeaderCell = 32,  ///< a table's header row: bold
};

/// Properties of the document objects an answer is built of, for the view and for copying.
enum AnswerProperty : int {
    /// On a code block's frame: the language named after its fence (QString, maybe empty).
    CodeLanguage = QTextFormat::UserProperty + 1,
    /// On a code block's frame: the code exactly as written (QString), once the block is done.
    CodeText,
    /// On the first block of a code frame: the header line, with the language's name; the
    /// view draws the Copy button at its right end (code_buttons.h).
    CodeHeader,
    /// On a one-cell table that draws a block quote's bar.
    QuoteFrame,
    /// On blocks that take no room (before and after frames and tables).
    Collapsed,
    /// On a table piece: the index of the piece in its table (0 for the first).
    TablePiece,
    /// On a horizontal rule's block.
    RuleLine,
    /// On a frame that holds a part of the document (a section): it shows nothing itself.
    Section,
    /// On a block that goes on with the block before it (a paragraph or line of code too long
    /// to lay out as one block): 1 the text runs on, 2 a line break stood between them.
    Continuation,
};

/// The formats of formatted answers, made for one palette.
class AnswerStyle {
  public:
    /// The style for `palette` (links take its link colour).
    explicit AnswerStyle(const QPalette& palette);

    /// The style for the application's palette, made once per palette.
    static const AnswerStyle& current();

    /// The character format of text with `styles` in a heading of `level` (0: not a heading).
    const QTextCharFormat& text(std::uint8_t styles, int level) const;

    /// A paragraph's block format: `indent` pixels in, `gap` pixels below the block before.
    QTextBlockFormat paragraph(int indent, int gap) const;
    /// A horizontal rule.
    QTextBlockFormat rule(int indent, int gap) const;
    /// The block that goes on with a long block of `format`: `kind` as the Continuation
    /// property says.
    QTextBlockFormat continuation(QTextBlockFormat format, int kind) const;
    /// A block that takes no room.
    QTextBlockFormat collapsed() const;
    QTextCharFormat collapsedChar() const;

    /// A code block's frame, its header block and its lines.
    QTextFrameFormat codeFrame(int indent, int gap) const;
    QTextBlockFormat codeHeader() const;
    /// The language's name on the header line.
    const QTextCharFormat& codeHeaderText() const { return codeHeaderText_; }
    /// A rule's block holds no text: its line is as high as this format's font.
    const QTextCharFormat& ruleText() const { return ruleText_; }
    QTextBlockFormat codeLine() const;
    /// The text of code blocks (the code font, without inline code's background).
    const QTextCharFormat& codeText() const { return codeText_; }

    /// A section's frame: no border or padding, `gap` pixels above.
    QTextFrameFormat section(int gap) const;
    /// A block quote: a table of one cell whose left border is the bar.
    QTextTableFormat quote(int indent, int gap) const;
    QTextTableCellFormat quoteCell() const;

    /// A piece of a table with these column weights (see gfm::column_weights). A table that is
    /// `fitted` takes the whole width, its columns shared by their weights, so that every piece
    /// has the same columns and many columns still fit; otherwise Qt sizes the columns to
    /// their text and wraps cells where the table would grow too wide.
    QTextTableFormat table(const std::vector<int>& weights, int indent, int gap, int piece,
                           bool fitted) const;
    /// Whether a table of this many columns is fitted even when it is a single piece.
    static bool fitsOnlyFitted(std::size_t columns) { return columns > 8; }
    /// A cell's format: the header row has a background.
    QTextTableCellFormat cell(bool header) const;
    /// A cell's block: aligned as its column says (0 default, 1 left, 2 center, 3 right).
    QTextBlockFormat cellBlock(int align) const;

    /// The first block of a list item: its marker ("1.", "•", "☐") stands in the `area`
    /// pixels left of `column`, where the item's text starts; then a tab.
    QTextBlockFormat item(int column, int area, int gap) const;
    /// The pixels a list's markers take: enough for `marker` (its widest).
    int markerArea(const QString& marker) const;

    /// Pixels between blocks: paragraphs, list items of a tight list, around headings.
    static constexpr int PARAGRAPH_GAP = 6;
    static constexpr int TIGHT_GAP = 2;
    static constexpr int HEADING_GAP = 10;
    /// Pixels above and below a rule's line (beyond the gap before it).
    static constexpr int RULE_SPACE = 6;
    /// Pixels between a quote's bar and its text.
    static constexpr int QUOTE_INDENT = 12;
    /// Indentation stops growing at this many pixels, however deep lists and quotes nest.
    static constexpr int MAX_INDENT = 240;
    /// Blocks are split to hold at most this many characters: laying a block out costs more
    /// than its length (a 1 MiB line took minutes as one block), and a growing block is laid
    /// out again on each change.
    static constexpr int BLOCK_CHARACTERS = 2000;
    /// Height of a code block's header line.
    static constexpr int CODE_HEADER = 24;
    /// Text size in pixels, and heading sizes for levels 1-3.
    static constexpr int TEXT_PIXELS = 13;
    static constexpr std::array<int, 3> HEADING_PIXELS = {19, 16, 14};

    /// The grey of borders, quote bars and code backgrounds, readable on light and dark.
    QColor codeBackground() const { return codeBackground_; }
    QColor border() const { return border_; }
    QColor link() const { return link_; }

  private:
    QFont text_, code_;
    QColor link_, codeBackground_, border_, quoteBar_, headerBackground_, inlineCode_;
    // Formats by heading level (0-6) and styles, made once.
    std::array<std::array<QTextCharFormat, 64>, 7> formats_;
    QTextCharFormat codeText_, codeHeaderText_, ruleText_;
};

/// The fixed-width font of code: the system's, or the fontconfig "monospace" where the
/// system's is not fixed-width (some themes hand out a proportional one).
QFont monospaceFont();

}  // namespace quorvel::ui
