/*
 * Dumps a QTextDocument's structure and formatting as plain text for tests, and reports the
 * character look at the first match of a string. describe starts at the root frame. describeFrame
 * hands each child frame to describeObject and each block to describeBlock. describeObject calls
 * back into describeFrame, and walks tables cell by cell in row-major order. describeFormat prints
 * every character format in one compact form. lookOf returns a default CharLook when the text is
 * not found.
 */
#include "ui/answer_look.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <sstream>

namespace quorvel::ui::test {

namespace {

// Forward declaration is needed because describeObject and describeFrame call each other
// recursively.
void describeFrame(std::ostringstream& out, QTextFrame::iterator it);

void describeFormat(std::ostringstream& out, const QTextCharFormat& f) {
    const QFont font = f.font();
    // Flag letters follow the pixel size with no separator, so a 14-pixel bold italic fixed-pitch
    // font prints "14bif". Fixed pitch comes from QFontInfo, which reflects the font actually
    // resolved rather than the one requested.
    out << font.pixelSize() << (font.bold() ? "b" : "") << (font.italic() ? "i" : "")
        << (font.strikeOut() ? "s" : "") << (QFontInfo(font).fixedPitch() ? "f" : "");
    if (f.isAnchor()) out << " href=" << f.anchorHref().toStdString();
    // Colors are printed only when the format sets them explicitly, so inherited defaults leave no
    // trace in the dump.
    if (f.hasProperty(QTextFormat::ForegroundBrush))
        out << " fg=" << f.foreground().color().name(QColor::HexArgb).toStdString();
    if (f.hasProperty(QTextFormat::BackgroundBrush))
        out << " bg=" << f.background().color().name(QColor::HexArgb).toStdString();
}

void describeBlock(std::ostringstream& out, const QTextBlock& block) {
    const QTextBlockFormat f = block.blockFormat();
    out << "block left=" << f.leftMargin() << " top=" << f.topMargin()
        << " bottom=" << f.bottomMargin() << " indent=" << f.textIndent()
        << " align=" << int(f.alignment()) << " line=" << f.lineHeight() << "/"
        << f.lineHeightType() << " tabs=" << f.tabPositions().size() << " props=";
    // Only properties at or above UserProperty are listed, each as key:value followed by a comma.
    for (auto [key, value] : f.properties().asKeyValueRange())
        if (key >= QTextFormat::UserProperty)
            out << key << ":" << value.toString().toStdString() << ",";
    out << " char=";
    describeFormat(out, block.charFormat());
    out << "\n";
    // Each fragment is a run of uniform character format, printed quoted on its own line and
    // indented two spaces.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        out << "  '" << fragment.text().toStdString() << "' ";
        describeFormat(out, fragment.charFormat());
        out << "\n";
    }
}

void describeObject(std::ostringstream& out, QTextFrame& frame) {
    const QTextFrameFormat f = frame.frameFormat();
    out << "frame top=" << f.topMargin() << " left=" << f.leftMargin() << " border=" << f.border()
        << " width=" << f.width().type() << ":" << f.width().rawValue() << " props=";
    for (auto [key, value] : f.properties().asKeyValueRange())
        if (key >= QTextFormat::UserProperty)
            out << key << ":" << value.toString().toStdString() << ",";
    out << "\n";
    // Tables are frames too, but their contents are reached through each cell's own iterator
    // rather than frame.begin().
    if (auto* table = qobject_cast<QTextTable*>(&frame)) {
        out << "table " << table->rows() << "x" << table->columns()
            << " constraints=" << table->format().columnWidthConstraints().size() << "\n";
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                out << "cell " << r << "," << c << " ";
                describeFormat(out, cell.format());
                out << "\n";
                describeFrame(out, cell.begin());
            }
        }
    } else {
        describeFrame(out, frame.begin());
    }
    out << "end frame\n";
}

void describeFrame(std::ostringstream& out, QTextFrame::iterator it) {
    for (; !it.atEnd(); ++it) {
        if (QTextFrame* child = it.currentFrame())
            describeObject(out, *child);
        else
            describeBlock(out, it.currentBlock());
    }
}

}  // namespace

CharLook lookOf(const QTextDocument& document, const QString& needle) {
    // Only the first case-sensitive match from position 0 is examined.
    const QTextCursor found = document.find(needle, 0, QTextDocument::FindCaseSensitively);
    CharLook look;
    if (found.isNull()) return look;
    QTextCursor at(found);
    // A cursor's charFormat is that of the character before its position. A match starting at 10
    // is therefore read at 11, which gives the first matched character's format.
    at.setPosition(found.selectionStart() + 1);
    const QTextCharFormat f = at.charFormat();
    const QFont font = f.font();
    look.pixels = font.pixelSize();
    look.bold = font.bold();
    look.italic = font.italic();
    look.strike = font.strikeOut();
    look.fixed = QFontInfo(font).fixedPitch();
    look.href = f.isAnchor() ? f.anchorHref() : QString();
    look.found = true;
    return look;
}

std::string describe(const QTextDocument& document) {
    std::ostringstream out;
    // The root frame's own format is not printed; only its children are.
    describeFrame(out, document.rootFrame()->begin());
    return out.str();
}

}  // namespace quorvel::ui::test
