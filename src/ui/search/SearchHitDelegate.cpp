/*
 * Paints a hit row in two lines inside padding of 8 by 5 pixels: a bold title with the sender
 * beside it, then the snippet laid out on one line with its match range bold and underlined, cut
 * with an ellipsis when too wide. Title, sender and match offsets come from the item data the Find
 * window sets; the snippet is the display text.
 */
#include "ui/search/SearchHitDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

namespace quorvel::ui {
namespace {

constexpr int PAD_X = 8;
constexpr int PAD_Y = 5;
constexpr int LINE_GAP = 2;

}  // namespace

void SearchHitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QString snippet = opt.text;
    opt.text.clear();  // the style draws the background and selection only
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);

    // Selected rows draw title, sender and snippet in the highlighted text colour; otherwise the
    // sender uses the placeholder colour.
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group =
        opt.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    const QColor text =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor dim =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    const QRect area = opt.rect.adjusted(PAD_X, PAD_Y, -PAD_X, -PAD_Y);
    const QFontMetrics metrics(opt.font);

    painter->save();
    painter->setClipRect(area);
    QFont bold = opt.font;
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QString title = boldMetrics.elidedText(index.data(HitTitleRole).toString(),
                                                 Qt::ElideRight, area.width() * 3 / 4);
    const QString sender = index.data(HitSenderRole).toString();
    QRect line(area.left(), area.top(), area.width(), boldMetrics.height());
    painter->setFont(bold);
    painter->setPen(text);
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    if (!sender.isEmpty()) {
        painter->setFont(opt.font);
        painter->setPen(dim);
        // The sender starts 12 pixels (3 * 8 / 2) past the title's drawn width.
        line.setLeft(line.left() + boldMetrics.horizontalAdvance(title) + 3 * PAD_X / 2);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, sender);
    }

    // The snippet on one line, its match in bold.
    QTextLayout layout(snippet, opt.font);
    QTextLayout::FormatRange match;
    match.start = index.data(HitMatchBeginRole).toInt();
    match.length = index.data(HitMatchEndRole).toInt() - match.start;
    match.format.setFontWeight(QFont::Bold);
    match.format.setFontUnderline(true);
    layout.setFormats({match});
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    // As many columns as characters keeps the whole snippet on one line without wrapping.
    textLine.setNumColumns(static_cast<int>(snippet.size()));
    layout.endLayout();
    painter->setPen(text);
    const QPointF at(area.left(), area.top() + boldMetrics.height() + LINE_GAP);
    if (textLine.naturalTextWidth() <= area.width()) {
        layout.draw(painter, at);
    } else {
        // Cut after the last whole character that fits, and say so, as the title does.
        const QString ellipsis(QChar(0x2026));
        const int room = area.width() - metrics.horizontalAdvance(ellipsis);
        // Example: area 400 and ellipsis 10 give room 390; if the found position lies at 393, the
        // previous character's edge is used so no glyph runs into the ellipsis.
        const int cut = textLine.xToCursor(room, QTextLine::CursorOnCharacter);
        qreal end = textLine.cursorToX(cut);
        if (end > room) end = textLine.cursorToX(std::max(0, cut - 1));
        // The clip hides glyphs past end; the ellipsis follows on the snippet's baseline after the
        // padded clip is restored.
        painter->setClipRect(QRectF(at.x(), area.top(), end, area.height()));
        layout.draw(painter, at);
        painter->setClipRect(area);
        painter->drawText(QPointF(at.x() + end, at.y() + textLine.ascent()), ellipsis);
    }
    painter->restore();
}

QSize SearchHitDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    QFont bold = option.font;
    bold.setBold(true);
    const int height = QFontMetrics(bold).height() + LINE_GAP + QFontMetrics(option.font).height();
    return {200, height + 2 * PAD_Y};
}

}  // namespace quorvel::ui
