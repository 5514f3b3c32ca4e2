/*
 * Draws one QTextDocument straight onto the widget and builds selection by hand from a QTextCursor
 * over that document. heightForWidth, paintEvent and resizeEvent all go through layOutAt, which
 * lays the text out again only when the width changes. When the document layout reports a new
 * size, the widget asks for new geometry and repaints. Mouse events move the cursor's position and
 * anchor, while keys, the context menu and loss of focus copy, select everything or clear the
 * selection.
 */
#include "ui/chat/TextView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QTextOption>
#include <cmath>

namespace quorvel::ui {

TextView::TextView(QWidget* parent) : QWidget(parent), selection_(&document_) {
    // With no margin, the document's height is exactly the text's height, which heightForWidth
    // reports.
    document_.setDocumentMargin(0);
    // Text changed through document() keeps no undo history.
    document_.setUndoRedoEnabled(false);
    QTextOption option = document_.defaultTextOption();
    // A long word with no spaces breaks inside the width instead of running past it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document_.setDefaultTextOption(option);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a layout call heightForWidth, so the widget is as tall as its text at the width it
    // receives.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
    // New text or a new width that changes the laid-out size makes layouts ask for the size again
    // and repaints the widget.
    connect(document_.documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] {
                updateGeometry();
                update();
            });
}

void TextView::layOutAt(int width) const {
    // Laying out again costs as much as the text is long: only when the width changes.
    if (document_.textWidth() != width) const_cast<QTextDocument&>(document_).setTextWidth(width);
}

int TextView::heightForWidth(int width) const {
    layOutAt(width);
    // Rounds up, so a height of 40.2 gives 41 and the widget is never shorter than its text.
    return static_cast<int>(std::ceil(document_.size().height()));
}

QSize TextView::sizeHint() const {
    // Before any layout, textWidth is QTextDocument's default of -1, so 400 is used, and
    // heightForWidth then lays the text out at that width.
    const int width = document_.textWidth() > 0 ? static_cast<int>(document_.textWidth()) : 400;
    return {width, heightForWidth(width)};
}

QSize TextView::minimumSizeHint() const {
    // A zero minimum lets layouts shrink the widget freely; heightForWidth supplies the real
    // height.
    return {0, 0};
}

QString TextView::selectedText() const {
    return selection_.selection().toPlainText();
}

void TextView::selectAll() {
    selection_.select(QTextCursor::Document);
    update();
}

void TextView::paintEvent(QPaintEvent* event) {
    // A layout may have called heightForWidth at another width since the last resize, which leaves
    // the text laid out for that width, so the current width is applied again first.
    layOutAt(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = event->rect();
    painter.setClipRect(event->rect());
    context.palette = palette();
    // Text is drawn in WindowText, the widget's foreground colour, instead of Text.
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    if (selection_.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selected;
        // The range between the cursor's anchor and its position is painted in the palette's
        // highlight colours.
        selected.cursor = selection_;
        selected.format.setBackground(palette().brush(QPalette::Highlight));
        selected.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selected);
    }
    document_.documentLayout()->draw(&painter, context);
}

void TextView::resizeEvent(QResizeEvent*) {
    layOutAt(width());
}

int TextView::positionAt(const QPointF& point) const {
    const int at = document_.documentLayout()->hitTest(point, Qt::FuzzyHit);
    // hitTest gives -1 when it finds no position, and that maps to the start of the document.
    return at < 0 ? 0 : at;
}

void TextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const int at = positionAt(event->position());
    // Shift extends the selection from the existing anchor; a plain click collapses it to the
    // point pressed.
    if (event->modifiers() & Qt::ShiftModifier)
        selection_.setPosition(at, QTextCursor::KeepAnchor);
    else
        selection_.setPosition(at);
    // Marks a drag started with the left button here, so mouse moves extend only a selection that
    // began in this widget.
    selecting_ = true;
    update();
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_) return QWidget::mouseMoveEvent(event);
    selection_.setPosition(positionAt(event->position()), QTextCursor::KeepAnchor);
    update();
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
    if (!selecting_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    selecting_ = false;
    // Where the clipboard has a primary selection, as on X11, the selected text is also placed
    // there.
    if (selection_.hasSelection() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selectedText(), QClipboard::Selection);
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    selection_.setPosition(positionAt(event->position()));
    // A double click replaces any selection with the whole word under the pointer.
    selection_.select(QTextCursor::WordUnderCursor);
    update();
}

void TextView::keyPressEvent(QKeyEvent* event) {
    // Comparing with a standard key matches the platform's shortcut, such as Ctrl+C or Cmd+C.
    if (event == QKeySequence::Copy) {
        copySelection();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copy"), this, [this] { copySelection(); });
    // Copy is disabled when nothing is selected; Select All is always available.
    copyAction->setEnabled(selection_.hasSelection());
    menu.addAction(tr("Select All"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void TextView::focusOutEvent(QFocusEvent* event) {
    // One selection on the page at a time, but keep it while our own context menu is open.
    if (event->reason() != Qt::PopupFocusReason && selection_.hasSelection()) {
        selection_.clearSelection();
        update();
    }
    QWidget::focusOutEvent(event);
}

void TextView::copySelection() const {
    if (selection_.hasSelection()) QApplication::clipboard()->setText(selectedText());
}

}  // namespace quorvel::ui
