#include "ui/chat/ConversationPage.h"

#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProgressBubble.h"

namespace quorvel::ui {

namespace {

// The design's page is 1024 px wide with 735 px bubbles: answers 16 px from the left edge, the
// user's messages ending 60 px before the right edge. Other widths keep the proportion.
constexpr double DESIGN_PAGE_WIDTH = 1024;
constexpr double DESIGN_BUBBLE_WIDTH = 735;
constexpr int LEFT_GAP = 16;
constexpr int USER_RIGHT_GAP = 60;
constexpr int TOP_GAP = 10;
constexpr int SPACING = 8;
constexpr int BOTTOM_GAP = 88;  // room below the last bubble
constexpr int MIN_BUBBLE_WIDTH = 120;

void setBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace

ConversationPage::ConversationPage(std::string conversationId, QWidget* parent,
                                   const ChatPalette& palette)
    : QScrollArea(parent),
      conversationId_(std::move(conversationId)),
      palette_(palette),
      content_(new QWidget),
      column_(new QVBoxLayout(content_)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);

    column_->setSpacing(SPACING);
    column_->addStretch(1);  // keeps the bubbles at the top of a short page
    setWidget(content_);
    setBackground(viewport(), palette_.page);
    setBackground(content_, palette_.page);
    applyGeometry();

    // Follow new bubbles only when the user was at the bottom; scrolling up stops it. The
    // range changes after the layout has settled, so the last bubble is really in view.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { atBottom_ = value >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (atBottom_) bar->setValue(maximum);
    });

    liveTimer_.setSingleShot(true);
    liveTimer_.setInterval(LIVE_BATCH_MS);
    connect(&liveTimer_, &QTimer::timeout, this, &ConversationPage::showLiveText);
}

ConversationPage::~ConversationPage() = default;

int ConversationPage::messageWidth() const {
    const int proportional =
        static_cast<int>(std::lround(width() * DESIGN_BUBBLE_WIDTH / DESIGN_PAGE_WIDTH));
    const QMargins margins = column_->contentsMargins();
    const int room = viewport()->width() - margins.left() - margins.right();
    return std::max(MIN_BUBBLE_WIDTH, std::min(proportional, room));
}

void ConversationPage::applyGeometry() {
    const int scrollBar = width() - viewport()->width();
    column_->setContentsMargins(LEFT_GAP, TOP_GAP, std::max(0, USER_RIGHT_GAP - scrollBar),
                                BOTTOM_GAP);
    const int bubbleWidth = messageWidth();
    for (QWidget* bubble : bubbles()) {
        if (auto* message = qobject_cast<MessageBubble*>(bubble)) {
            if (message->width() != bubbleWidth) message->setBubbleWidth(bubbleWidth);
        }
    }
    if (indicator_) indicator_->setTextWidth(bubbleWidth);
}

void ConversationPage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) applyGeometry();
}

QList<QWidget*> ConversationPage::bubbles() const {
    QList<QWidget*> list;
    for (int i = 0; i < column_->count(); ++i)
        if (QWidget* widget = column_->itemAt(i)->widget()) list.append(widget);
    return list;
}

void ConversationPage::addMessageBubble(std::string_view sender, std::string_view text,
                                        bool fromUser) {
    auto* bubble = new MessageBubble(sender, text, fromUser, messageWidth(), palette_, content_);
    // Before the progress bubble (if shown) and the closing stretch.
    const int at = column_->count() - 1 - (indicator_ ? 1 : 0);
    column_->insertWidget(at, bubble, 0, fromUser ? Qt::AlignRight : Qt::AlignLeft);
}

void ConversationPage::showIndicator(std::string_view label) {
    removeIndicator();
    indicator_ = new ProgressBubble(label, palette_, content_);
    indicator_->setTextWidth(messageWidth());
    connect(indicator_, &ProgressBubble::stopClicked, this, &ConversationPage::stopRequested);
    column_->insertWidget(column_->count() - 1, indicator_, 0, Qt::AlignLeft);
}

void ConversationPage::removeIndicator() {
    liveTimer_.stop();
    liveText_.clear();
    if (!indicator_) return;
    column_->removeWidget(indicator_);
    indicator_->hide();
    // Later: this may run inside the Stop button's own click.
    indicator_->deleteLater();
    indicator_ = nullptr;
}

void ConversationPage::replaceIndicatorIfShown(std::string_view label) {
    if (indicator_) showIndicator(label);
}

void ConversationPage::appendAnswerText(std::string_view piece) {
    if (!liveAnswers_ || !indicator_ || piece.empty()) return;
    liveText_ += piece;
    if (!liveTimer_.isActive()) liveTimer_.start();
}

void ConversationPage::setLiveAnswers(bool on) {
    liveAnswers_ = on;
    if (!on) {
        liveTimer_.stop();
        liveText_.clear();
    }
}

void ConversationPage::showLiveText() {
    if (!indicator_ || liveText_.empty()) return;
    indicator_->appendLiveText(liveText_);
    liveText_.clear();
}

}  // namespace quorvel::ui
