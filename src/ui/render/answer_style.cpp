#include "ui/render/answer_style.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>
#include <QTextLength>
#include <algorithm>
#include <memory>

namespace quorvel::ui {

namespace {

// Answers can be long: text laid out without the cosmetic shaping of Latin text (kerning,
// ligatures) lays out about twice as fast. Scripts that need shaping to be legible keep it.
QFont answerFont(QFont font, int pixels) {
    font.setPixelSize(pixels);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

QTextLength percent(double value) {
    return QTextLength(QTextLength::PercentageLength, value);
}

QColor grey(int alpha) {
    return QColor(128, 128, 128, alpha);
}

}  // namespace

QFont monospaceFont() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (QFontInfo(fixed).fixedPitch()) return fixed;
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setFixedPitch(true);
    return mono;
}

AnswerStyle::AnswerStyle(const QPalette& palette)
    : text_(answerFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), TEXT_PIXELS)),
      code_(answerFont(monospaceFont(), TEXT_PIXELS)),
      link_(palette.color(QPalette::Link)),
      codeBackground_(grey(30)),
      border_(grey(90)),
      quoteBar_(grey(130)),
      headerBackground_(grey(24)),
      inlineCode_(grey(40)) {
    for (int level = 0; level <= 6; ++level) {
        for (int styles = 0; styles < 64; ++styles) {
            QFont font = styles & InlineCode ? code_ : text_;
            if (level >= 1 && level <= 3) font.setPixelSize(HEADING_PIXELS[level - 1]);
            font.setBold(level > 0 || (styles & (Strong | HeaderCell)));
            font.setItalic(styles & Emphasis);
            font.setStrikeOut(styles & Strike);
            QTextCharFormat& f = formats_[level][styles];
            f.setFont(font, QTextCharFormat::FontPropertiesAll);
            if (styles & InlineCode) f.setBackground(inlineCode_);
            if (styles & Link) {
                f.setForeground(link_);
                f.setFontUnderline(true);
                f.setAnchor(true);
            }
        }
    }
    codeText_.setFont(code_, QTextCharFormat::FontPropertiesAll);
    QFont small = text_;
    small.setPixelSize(11);
    codeHeaderText_.setFont(small, QTextCharFormat::FontPropertiesAll);
    codeHeaderText_.setForeground(QColor(128, 128, 128));
    QFont tiny = text_;
    tiny.setPixelSize(1);
    ruleText_.setFont(tiny, QTextCharFormat::FontPropertiesAll);
}

const AnswerStyle& AnswerStyle::current() {
    // One per palette: a dark desktop theme switched on while the program runs gets its own.
    static std::unique_ptr<AnswerStyle> style;
    static QPalette made;
    const QPalette palette = QGuiApplication::palette();
    if (!style || palette != made) {
        style = std::make_unique<AnswerStyle>(palette);
        made = palette;
    }
    return *style;
}

const QTextCharFormat& AnswerStyle::text(std::uint8_t styles, int level) const {
    return formats_[std::clamp(level, 0, 6)][styles & 63];
}

QTextBlockFormat AnswerStyle::paragraph(int indent, int gap) const {
    QTextBlockFormat f;
    f.setLeftMargin(std::min(indent, MAX_INDENT));
    f.setTopMargin(gap);
    return f;
}

QTextBlockFormat AnswerStyle::rule(int indent, int gap) const {
    // A line one pixel high filled with the border's grey. (Qt's own ruler property is placed
    // beside a table that comes before it.)
    QTextBlockFormat f = paragraph(indent, gap + RULE_SPACE);
    f.setBottomMargin(RULE_SPACE);
    f.setLineHeight(1, QTextBlockFormat::FixedHeight);
    f.setBackground(border_);
    f.setProperty(RuleLine, true);
    return f;
}

QTextBlockFormat AnswerStyle::continuation(QTextBlockFormat format, int kind) const {
    format.setTopMargin(0);
    format.setTextIndent(0);
    format.setProperty(Continuation, kind);
    return format;
}

QTextBlockFormat AnswerStyle::collapsed() const {
    QTextBlockFormat f;
    f.setLineHeight(0, QTextBlockFormat::FixedHeight);
    f.setProperty(Collapsed, true);
    return f;
}

QTextCharFormat AnswerStyle::collapsedChar() const {
    return formats_[0][0];
}

QTextBlockFormat AnswerStyle::item(int column, int area, int gap) const {
    QTextBlockFormat f = paragraph(column, gap);
    const int shown = std::min(column, MAX_INDENT);
    const int marker = std::min(area, shown);
    f.setTextIndent(-marker);
    // The tab after the marker stops where the text of the item's later lines starts.
    f.setTabPositions({QTextOption::Tab(marker, QTextOption::LeftTab)});
    return f;
}

int AnswerStyle::markerArea(const QString& marker) const {
    return std::max(20, QFontMetrics(text_).horizontalAdvance(marker) + 8);
}

QTextFrameFormat AnswerStyle::codeFrame(int indent, int gap) const {
    QTextFrameFormat f;
    f.setBorder(1);
    f.setBorderBrush(border_);
    f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    f.setBackground(codeBackground_);
    f.setPadding(8);
    f.setTopMargin(gap);
    f.setBottomMargin(0);
    f.setLeftMargin(std::min(indent, MAX_INDENT));
    f.setRightMargin(0);
    return f;
}

QTextFrameFormat AnswerStyle::section(int gap) const {
    QTextFrameFormat f;
    f.setBorder(0);
    f.setMargin(0);
    f.setTopMargin(gap);
    f.setPadding(0);
    f.setProperty(Section, true);
    return f;
}

QTextBlockFormat AnswerStyle::codeHeader() const {
    QTextBlockFormat f;
    f.setLineHeight(CODE_HEADER - 8, QTextBlockFormat::FixedHeight);
    f.setProperty(CodeHeader, true);
    return f;
}

QTextBlockFormat AnswerStyle::codeLine() const {
    return {};
}

QTextTableFormat AnswerStyle::quote(int indent, int gap) const {
    QTextTableFormat f;
    f.setBorderCollapse(true);
    f.setBorder(0);
    f.setCellPadding(0);
    f.setCellSpacing(0);
    f.setMargin(0);
    f.setTopMargin(gap);
    f.setLeftMargin(std::min(indent, MAX_INDENT));
    f.setWidth(percent(100));
    f.setProperty(QuoteFrame, true);
    return f;
}

QTextTableCellFormat AnswerStyle::quoteCell() const {
    QTextTableCellFormat f;
    f.setLeftBorder(3);
    f.setLeftBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    f.setLeftBorderBrush(quoteBar_);
    f.setTopBorder(0);
    f.setRightBorder(0);
    f.setBottomBorder(0);
    f.setPadding(0);
    f.setLeftPadding(QUOTE_INDENT);
    f.setTopPadding(1);
    f.setBottomPadding(1);
    return f;
}

namespace {

// Pixels between the last row line of one table and the first of the next one under it.
constexpr int TABLE_PIECE_OVERLAP = 4;

}  // namespace

QTextTableFormat AnswerStyle::table(const std::vector<int>& weights, int indent, int gap, int piece,
                                    bool fitted) const {
    QTextTableFormat f;
    f.setBorderCollapse(true);
    f.setBorder(1);
    f.setBorderBrush(border_);
    f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    // Many columns in little room: narrow cells keep some room for their text.
    f.setCellPadding(weights.size() > 8 ? 2 : 4);
    f.setCellSpacing(0);
    f.setMargin(0);
    // A later piece goes up over the room Qt leaves around the collapsed borders where two
    // tables meet, so the pieces show as one grid.
    f.setTopMargin(piece == 0 ? gap : -TABLE_PIECE_OVERLAP);
    f.setLeftMargin(std::min(indent, MAX_INDENT));
    f.setProperty(TablePiece, piece);
    if (!fitted) return f;
    // Each column gets about 7.5 pixels a character of its longest text plus its padding.
    double sum = 0;
    for (int w : weights) sum += w * 7.5 + 10;
    // (Widths as shares of the table, the table as wide as the text.)
    f.setWidth(percent(100));
    QList<QTextLength> columns;
    for (int w : weights) columns.append(percent(100.0 * (w * 7.5 + 10) / std::max(sum, 1.0)));
    f.setColumnWidthConstraints(columns);
    return f;
}

QTextTableCellFormat AnswerStyle::cell(bool header) const {
    QTextTableCellFormat f;
    if (header) f.setBackground(headerBackground_);
    return f;
}

QTextBlockFormat AnswerStyle::cellBlock(int align) const {
    QTextBlockFormat f;
    f.setAlignment(align == 2 ? Qt::AlignHCenter : align == 3 ? Qt::AlignRight : Qt::AlignLeft);
    return f;
}

}  // namespace quorvel::ui
