#include "ui/view/MessageLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "ui/render/text_document.h"

namespace quorvel::ui {

MessageLayout::MessageLayout(Format format, std::string_view text) {
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    QTextOption option = document_.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
    if (format == Format::Plain)
        set_plain_text(document_, text);
    else
        set_answer_text(document_, text);
}

int MessageLayout::layOut(int width) {
    if (width == width_) return height_;
    width_ = width;
    document_.setTextWidth(width);
    height_ = static_cast<int>(std::ceil(document_.size().height()));
    return height_;
}

int MessageLayout::refresh() {
    if (width_ > 0) height_ = static_cast<int>(std::ceil(document_.size().height()));
    return height_;
}

void MessageLayout::paint(QPainter& painter, const QRectF& clip, const QColor& colour,
                          const QPalette& palette, std::optional<PieceRange> selected) const {
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    context.palette = palette;
    context.palette.setColor(QPalette::Text, colour);
    if (selected) {
        QTextCursor cursor(&document_);
        const int end = length();
        cursor.setPosition(std::clamp(selected->from, 0, end));
        cursor.setPosition(std::clamp(selected->to, 0, end), QTextCursor::KeepAnchor);
        QAbstractTextDocumentLayout::Selection highlight;
        highlight.cursor = cursor;
        highlight.format.setBackground(palette.brush(QPalette::Highlight));
        highlight.format.setForeground(palette.brush(QPalette::HighlightedText));
        context.selections.append(highlight);
    }
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    document_.documentLayout()->draw(&painter, context);
    painter.restore();
}

int MessageLayout::positionAt(const QPointF& point) const {
    const int at = document_.documentLayout()->hitTest(point, Qt::FuzzyHit);
    return std::clamp(at, 0, length());
}

bool MessageLayout::isOnText(const QPointF& point) const {
    if (point.y() < 0 || point.y() >= height_ || point.x() < 0) return false;
    const int at = document_.documentLayout()->hitTest(point, Qt::FuzzyHit);
    const QTextBlock block = document_.findBlock(at);
    const QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout) return false;
    const QPointF inBlock = point - document_.documentLayout()->blockBoundingRect(block).topLeft();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (line.rect().contains(inBlock)) return inBlock.x() <= line.naturalTextWidth();
    }
    return false;
}

QString MessageLayout::anchorAt(const QPointF& point) const {
    return document_.documentLayout()->anchorAt(point);
}

std::pair<int, int> MessageLayout::wordAt(int position) const {
    QTextCursor cursor(&document_);
    cursor.setPosition(std::clamp(position, 0, length()));
    cursor.select(QTextCursor::WordUnderCursor);
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

int MessageLayout::length() const {
    return std::max(0, document_.characterCount() - 1);
}

QString MessageLayout::text(int from, int to) const {
    const int end = length();
    from = std::clamp(from, 0, end);
    to = std::clamp(to, from, end);
    if (from == 0 && to == end) return document_.toPlainText();
    QTextCursor cursor(&document_);
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

}  // namespace quorvel::ui
