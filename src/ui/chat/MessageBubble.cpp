#include "ui/chat/MessageBubble.h"

#include <QFontDatabase>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/chat/TextView.h"
#include "ui/render/text_document.h"

namespace quorvel::ui {

namespace {

QFont nameFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}

}  // namespace

MessageBubble::MessageBubble(std::string_view sender, std::string_view text, bool fromUser,
                             int width, const ChatPalette& palette, QWidget* parent)
    : RoundedFrame(parent),
      text_(new TextView(this)),
      name_(new QLabel(this)),
      fromUser_(fromUser) {
    const BubbleStyle& style = fromUser ? palette.user : palette.other;
    setBackground(style.background);
    setBorder(style.borderWidth, style.border);

    QPalette colours = text_->palette();
    colours.setColor(QPalette::WindowText, palette.text);
    text_->setPalette(colours);
    // Wrapping at the final width before the text goes in lays the text out only once.
    setBubbleWidth(width);
    if (fromUser)
        set_plain_text(*text_->document(), text);
    else
        set_answer_text(*text_->document(), text);

    name_->setTextFormat(Qt::PlainText);
    name_->setText(shown_text(sender));
    name_->setFont(nameFont());
    name_->setFixedHeight(14);
    colours = name_->palette();
    colours.setColor(QPalette::WindowText, palette.secondaryText);
    name_->setPalette(colours);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(BUBBLE_SIDE, BUBBLE_TOP, BUBBLE_SIDE, BUBBLE_BOTTOM);
    layout->setSpacing(4);
    layout->addWidget(text_);
    layout->addWidget(name_);
}

void MessageBubble::setBubbleWidth(int width) {
    setFixedWidth(width);
    text_->document()->setTextWidth(width - 2 * BUBBLE_SIDE);
}

}  // namespace quorvel::ui
