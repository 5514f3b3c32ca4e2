#include "ui/chat/MessageField.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace quorvel::ui {
namespace {

// The design's height of the one-line field at the default font.
constexpr int DESIGN_HEIGHT = 28;

QString withLineFeeds(QString text) {
    text.replace(QChar::ParagraphSeparator, u'\n');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

}  // namespace

MessageField::MessageField(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A long word wraps rather than running out of sight.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    fitHeight();
}

QString MessageField::text() const {
    return withLineFeeds(document()->toRawText());
}

void MessageField::setText(const QString& text) {
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

QString MessageField::selectedText() const {
    return withLineFeeds(textCursor().selectedText());
}

int MessageField::lineCount() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.lineCount());
    return std::max(1, lines);
}

void MessageField::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
        emit sendRequested();
        return;
    }
    if (enter && mods == Qt::ShiftModifier) {
        // A real line break: the field's own Shift+Return would insert a line separator.
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    if (event->key() == Qt::Key_Up && mods == Qt::NoModifier && document()->isEmpty()) {
        emit editLastRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void MessageField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fitHeight();
}

void MessageField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();  // the width decides how many lines the text wraps into
}

void MessageField::fitHeight() {
    const int lines = std::clamp(lineCount(), 1, MAX_VISIBLE_LINES);
    const QMargins margins = contentsMargins();
    // The field scrolls once its lines and the document's margin above them come within a pixel
    // of the viewport's height less the margin again: one pixel more keeps them all in view.
    const int chrome = 2 * static_cast<int>(document()->documentMargin()) + margins.top() +
                       margins.bottom() + 2 * frameWidth() + 1;
    const int needed = lines * fontMetrics().lineSpacing() + chrome;
    const int oneLine = fontMetrics().lineSpacing() + chrome;
    // One line keeps the design's height; a taller font grows it, and so does every more line.
    const int height = std::max(DESIGN_HEIGHT, oneLine) + (needed - oneLine);
    if (height != this->height()) setFixedHeight(height);
}

}  // namespace quorvel::ui
