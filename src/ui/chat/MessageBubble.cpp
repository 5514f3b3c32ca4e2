#include "ui/chat/MessageBubble.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>

#include "ui/chat/TextView.h"
#include "ui/render/text_document.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/text.h"

namespace quorvel::ui {

namespace {

QFont nameFont() {
    return systemFont(11, true);
}

QString accessibleSummary(const QString& sender, const QString& text) {
    constexpr int OPENING = 80;
    QString opening = text.simplified();
    if (opening.size() > OPENING) opening = opening.left(OPENING) + QChar(0x2026);
    return sender + QStringLiteral(": ") + opening;
}

}  // namespace

MessageBubble::MessageBubble(std::string_view sender, std::string_view text, bool fromUser,
                             int width, const ChatPalette& palette, QWidget* parent)
    : RoundedFrame(parent),
      source_(text),
      text_(new TextView(this)),
      name_(new QLabel(this)),
      fromUser_(fromUser) {
    // Placed by hand rather than by a layout: a layout would ask the text for its height at
    // the page's width first, laying out every long text twice.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    // Wrapping at the final width before the text goes in lays the text out only once.
    setBubbleWidth(width);
    if (fromUser)
        set_plain_text(*text_->document(), text);
    else
        set_answer_text(*text_->document(), text);

    name_->setTextFormat(Qt::PlainText);
    name_->setText(shown_text(sender));
    name_->setFont(nameFont());
    applyPalette(palette);
    // Screen readers name the text by its sender and the bubble by sender and opening words.
    text_->setAccessibleName(name_->text());
    setAccessibleName(accessibleSummary(name_->text(), text_->document()->firstBlock().text()));

    // A right click on the text opens the bubble's menu, which has the text's items too.
    text_->setContextMenuPolicy(Qt::NoContextMenu);
    connect(text_, &TextView::heightChanged, this, [this] {
        updateGeometry();
        placeChildren();
    });
    resize(sizeHint());
    placeChildren();
}

void MessageBubble::copyText() const {
    QApplication::clipboard()->setText(toQString(source_));
}

void MessageBubble::copyPlainText() const {
    QApplication::clipboard()->setText(text_->document()->toPlainText());
}

void MessageBubble::addMenuItems(QMenu& menu) {
    menu.addAction(tr("Copy"), this, [this] { copyText(); });
    menu.addAction(tr("Copy as Plain Text"), this, [this] { copyPlainText(); });
    menu.addSeparator();
    if (text_->hasSelection())
        menu.addAction(tr("Copy Selection"), this, [this] { text_->copySelection(); });
    menu.addAction(tr("Select All"), this, [this] {
        // Focused, so that the usual copy key takes the selection.
        text_->setFocus(Qt::OtherFocusReason);
        text_->selectAll();
    });
}

void MessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addMenuItems(*menu);
    menu->popup(event->globalPos());
}

void MessageBubble::applyPalette(const ChatPalette& palette) {
    const BubbleStyle& style = fromUser_ ? palette.user : palette.other;
    setBackground(style.background);
    setBorder(style.borderWidth, style.border);
    setTextColor(text_, palette.text);
    setTextColor(name_, palette.secondaryText);
}

void MessageBubble::setBubbleWidth(int width) {
    setFixedWidth(width);
    text_->document()->setTextWidth(width - 2 * BUBBLE_SIDE);
}

int MessageBubble::heightForWidth(int) const {
    return BUBBLE_TOP + text_->heightForWidth(width() - 2 * BUBBLE_SIDE) + NAME_GAP + NAME_HEIGHT +
           BUBBLE_BOTTOM;
}

QSize MessageBubble::sizeHint() const {
    return {width(), heightForWidth(width())};
}

void MessageBubble::resizeEvent(QResizeEvent*) {
    placeChildren();
}

void MessageBubble::placeChildren() {
    const int inner = width() - 2 * BUBBLE_SIDE;
    const int textHeight = text_->heightForWidth(inner);
    text_->setGeometry(BUBBLE_SIDE, BUBBLE_TOP, inner, textHeight);
    name_->setGeometry(BUBBLE_SIDE, BUBBLE_TOP + textHeight + NAME_GAP, inner, NAME_HEIGHT);
}

}  // namespace quorvel::ui
