#include "ui/chat/ConversationPage.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/text/utf8.h"
#include "ui/chat/MessageBubble.h"
#include "ui/chat/ProgressBubble.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/theme.h"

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
// Building older bubbles after the first show: at most this long per event-loop turn.
constexpr int BACKFILL_BUDGET_MS = 8;
// Stored messages are read this many at a time, the newest first.
constexpr size_t READ_CHUNK = 16;
// The same while the user waits for a message far up to be shown.
constexpr int SEEK_BUDGET_MS = 16;

// The page's scrolling area; tells the page when its width changed, once its viewport has the
// new size.
class PageArea final : public QScrollArea {
  public:
    PageArea(QWidget* parent, std::function<void()> widthChanged)
        : QScrollArea(parent), widthChanged_(std::move(widthChanged)) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (event->size().width() != event->oldSize().width()) widthChanged_();
    }

  private:
    std::function<void()> widthChanged_;
};

// A translucent frame in the highlight colour over a bubble; follows the bubble's size and lets
// the mouse through to the text below.
class HighlightOverlay final : public QWidget {
  public:
    explicit HighlightOverlay(QWidget* bubble) : QWidget(bubble) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(bubble->rect());
        bubble->installEventFilter(this);
        show();
        raise();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = palette().color(QPalette::Highlight);
        painter.setPen(QPen(colour, 2));
        colour.setAlphaF(0.18f);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
    }
};

}  // namespace

ConversationPage::ConversationPage(std::string conversationId, QWidget* parent,
                                   const ChatPalette& palette)
    : QWidget(parent), conversationId_(std::move(conversationId)), palette_(palette) {
    setAccessibleName(QStringLiteral("Messages"));
    // Told while unbuilt too, so a page first shown after a theme switch starts in the new one.
    onPaletteChange(this, [this] { setChatPalette(ChatPalette::current()); });
}

ConversationPage::~ConversationPage() = default;

void ConversationPage::setStoredMessages(size_t count, StoredReader read) {
    if (shown_) return;
    storedLeft_ = count;
    readStored_ = std::move(read);
}

void ConversationPage::ensureArea() {
    if (area_) return;
    backfillTimer_ = new QTimer(this);
    backfillTimer_->setInterval(0);
    connect(backfillTimer_, &QTimer::timeout, this, [this] {
        buildOlder(pendingScroll_ >= 0 ? SEEK_BUDGET_MS : BACKFILL_BUDGET_MS, 0);
        if (pendingScroll_ >= 0 && static_cast<size_t>(pendingScroll_) >= unbuiltCount())
            scrollToMessage(std::exchange(pendingScroll_, -1));
    });
    liveTimer_ = new QTimer(this);
    liveTimer_->setSingleShot(true);
    liveTimer_->setInterval(LIVE_BATCH_MS);
    connect(liveTimer_, &QTimer::timeout, this, &ConversationPage::showLiveText);

    area_ = new PageArea(this, [this] { applyGeometry(); });
    area_->setAccessibleName(accessibleName());
    area_->setGeometry(rect());
    area_->setFrameShape(QFrame::NoFrame);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(true);

    content_ = new QWidget;
    column_ = new QVBoxLayout(content_);
    column_->setSpacing(SPACING);
    column_->addStretch(1);  // keeps the bubbles at the top of a short page
    area_->setWidget(content_);
    setChatPalette(palette_);
    applyGeometry();

    // Follow new bubbles only when the user was at the bottom; scrolling up stops it. The
    // range changes after the layout has settled, so the last bubble is really in view.
    // Scrolled up, the view moves down by what older bubbles add above it, so the text the
    // user reads stays in place; what grows below (new bubbles, a live answer) moves nothing.
    QScrollBar* bar = area_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (adjusting_) return;
        atBottom_ = value >= bar->maximum();
        target_ = nullptr;  // the user scrolls: a shown message no longer holds the view
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        int addedAbove = 0;
        if (firstBuilt_) {
            addedAbove = firstBuilt_->y() - firstBuiltY_;
            firstBuiltY_ = firstBuilt_->y();
        }
        if (target_) return revealTarget();
        adjusting_ = true;
        if (atBottom_)
            bar->setValue(maximum);
        else if (addedAbove != 0)
            bar->setValue(bar->value() + addedAbove);
        adjusting_ = false;
    });
    highlightTimer_ = new QTimer(this);
    highlightTimer_->setSingleShot(true);
    highlightTimer_->setInterval(HIGHLIGHT_MS);
    connect(highlightTimer_, &QTimer::timeout, this, &ConversationPage::endHighlight);
    // Shown with the page, or now when the page already is.
    if (isVisible()) area_->show();
    emit areaBuilt(area_);
}

QWidget* ConversationPage::viewport() const {
    return area_ ? area_->viewport() : nullptr;
}

QScrollBar* ConversationPage::verticalScrollBar() {
    ensureArea();
    return area_->verticalScrollBar();
}

void ConversationPage::setChatPalette(const ChatPalette& palette) {
    palette_ = palette;
    if (!area_) return;  // built in these colours when first shown
    setBackgroundColor(area_->viewport(), palette_.page);
    setBackgroundColor(content_, palette_.page);
    for (QWidget* bubble : bubbles())
        if (auto* message = qobject_cast<MessageBubble*>(bubble)) message->applyPalette(palette_);
    if (indicator_) indicator_->applyPalette(palette_);
}

int ConversationPage::messageWidth() const {
    const int proportional =
        static_cast<int>(std::lround(area_->width() * DESIGN_BUBBLE_WIDTH / DESIGN_PAGE_WIDTH));
    const QMargins margins = column_->contentsMargins();
    const int room = area_->viewport()->width() - margins.left() - margins.right();
    return std::max(MIN_BUBBLE_WIDTH, std::min(proportional, room));
}

void ConversationPage::applyGeometry() {
    const int scrollBar = area_->width() - area_->viewport()->width();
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
    QWidget::resizeEvent(event);
    if (area_) area_->setGeometry(rect());
}

QList<QWidget*> ConversationPage::bubbles() const {
    QList<QWidget*> list;
    if (!column_) return list;
    for (int i = 0; i < column_->count(); ++i) {
        QWidget* widget = column_->itemAt(i)->widget();
        if (!widget) continue;
        if (qobject_cast<MessageBubble*>(widget) || widget == indicator_) {
            list.append(widget);
            continue;
        }
        // A batch of older bubbles.
        QLayout* batch = widget->layout();
        for (int j = 0; j < batch->count(); ++j) list.append(batch->itemAt(j)->widget());
    }
    return list;
}

MessageBubble* ConversationPage::makeBubble(const StoredMessage& message, QWidget* parent) {
    return new MessageBubble(message.sender, message.text, message.fromUser, messageWidth(),
                             palette_, parent);
}

void ConversationPage::insertBubble(QVBoxLayout* layout, int at, MessageBubble* bubble) {
    layout->insertWidget(at, bubble, 0,
                         Qt::AlignTop | (bubble->fromUser() ? Qt::AlignRight : Qt::AlignLeft));
}

void ConversationPage::addMessageBubble(std::string_view sender, std::string_view text,
                                        bool fromUser) {
    StoredMessage message{std::string(sender), std::string(text), fromUser};
    if (!shown_) {
        unbuilt_.push_back(std::move(message));
        return;
    }
    // Before the progress bubble (if shown) and the closing stretch.
    insertBubble(column_, column_->count() - 1 - (indicator_ ? 1 : 0),
                 makeBubble(message, content_));
}

void ConversationPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    ensureArea();
    // Enough bubbles to fill the view now; the rest while the user already reads.
    buildOlder(0, std::max(area_->viewport()->height(), 668) * 3 / 2);
    if (pendingScroll_ >= 0) scrollToMessage(std::exchange(pendingScroll_, -1));
}

void ConversationPage::scrollToMessage(int messageIndex) {
    if (messageIndex < 0) return;
    if (!shown_) {
        pendingScroll_ = messageIndex;
        return;
    }
    const auto index = static_cast<size_t>(messageIndex);
    if (index < unbuiltCount()) {
        // Far up: built a frame's worth per event-loop turn, so the window keeps answering;
        // shown once built.
        pendingScroll_ = messageIndex;
        if (!backfillTimer_->isActive()) backfillTimer_->start();
        return;
    }
    pendingScroll_ = -1;
    QList<MessageBubble*> built;
    for (QWidget* widget : bubbles())
        if (auto* message = qobject_cast<MessageBubble*>(widget)) built.append(message);
    const size_t position = index - unbuiltCount();
    if (position >= static_cast<size_t>(built.size())) return;

    endHighlight();
    QWidget* bubble = built[static_cast<qsizetype>(position)];
    overlay_ = new HighlightOverlay(bubble);
    highlightTimer_->start();
    target_ = bubble;
    atBottom_ = false;
    // Placed now when the layout has settled; otherwise again when the scroll range follows
    // the bubbles just built.
    revealTarget();
}

void ConversationPage::revealTarget() {
    if (!target_) return;
    const int top = target_->mapTo(content_, QPoint(0, 0)).y();
    const int room = area_->viewport()->height();
    const int height = target_->height();
    const int value = height >= room ? top - TOP_GAP : top - (room - height) / 2;
    QScrollBar* bar = verticalScrollBar();
    adjusting_ = true;
    bar->setValue(std::clamp(value, 0, bar->maximum()));
    adjusting_ = false;
    if (firstBuilt_) firstBuiltY_ = firstBuilt_->y();
}

void ConversationPage::endHighlight() {
    if (highlightTimer_) highlightTimer_->stop();
    delete overlay_;
    target_ = nullptr;
}

std::optional<ConversationPage::StoredMessage> ConversationPage::takeNewestUnbuilt() {
    if (!unbuilt_.empty()) {
        StoredMessage message = std::move(unbuilt_.back());
        unbuilt_.pop_back();
        return message;
    }
    if (fetched_.empty()) {
        const size_t first = storedLeft_ > READ_CHUNK ? storedLeft_ - READ_CHUNK : 0;
        fetched_ = readStored_(first, storedLeft_);
        // Messages are only ever added; a source that has fewer has nothing older to give.
        if (fetched_.size() != storedLeft_ - first) {
            storedLeft_ = 0;
            fetched_.clear();
            return std::nullopt;
        }
        storedLeft_ = first;
    }
    StoredMessage message = std::move(fetched_.back());
    fetched_.pop_back();
    return message;
}

void ConversationPage::buildOlder(int budgetMs, int minHeight) {
    if (unbuiltCount() == 0) return;
    // The batch is built out of sight and goes in as one item. Bubbles put one by one into a
    // shown page would each lay out the whole column again when they appear.
    auto* batch = new QWidget;
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    batch->setSizePolicy(policy);
    auto* layout = new QVBoxLayout(batch);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SPACING);
    QElapsedTimer clock;
    clock.start();
    int height = 0;
    while (unbuiltCount() > 0 &&
           (height < minHeight || (budgetMs > 0 && clock.elapsed() < budgetMs))) {
        const std::optional<StoredMessage> message = takeNewestUnbuilt();
        if (!message) break;
        MessageBubble* bubble = makeBubble(*message, batch);
        height += bubble->sizeHint().height() + SPACING;
        insertBubble(layout, 0, bubble);
    }
    column_->insertWidget(0, batch);
    if (!firstBuilt_) {
        // Every later batch goes in above this one; how far it moves down is what they add.
        firstBuilt_ = batch;
        firstBuiltY_ = TOP_GAP;
    }
    if (unbuiltCount() == 0) {
        backfillTimer_->stop();
        unbuilt_.shrink_to_fit();
        fetched_.shrink_to_fit();
        readStored_ = nullptr;
    } else if (!backfillTimer_->isActive()) {
        backfillTimer_->start();
    }
}

void ConversationPage::showIndicator(std::string_view label) {
    removeIndicator();
    ensureArea();
    indicator_ = new ProgressBubble(label, palette_, content_);
    indicator_->setTextWidth(messageWidth());
    connect(indicator_, &ProgressBubble::stopClicked, this, &ConversationPage::stopRequested);
    column_->insertWidget(column_->count() - 1, indicator_, 0, Qt::AlignLeft);
}

void ConversationPage::removeIndicator() {
    if (liveTimer_) liveTimer_->stop();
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
    if (!liveTimer_->isActive()) liveTimer_->start();
}

void ConversationPage::setLiveAnswers(bool on) {
    liveAnswers_ = on;
    if (!on) {
        if (liveTimer_) liveTimer_->stop();
        liveText_.clear();
    }
}

void ConversationPage::showLiveText() {
    if (!indicator_ || liveText_.empty()) return;
    if (liveText_.size() <= LIVE_BATCH_MAX_BYTES) {
        indicator_->appendLiveText(liveText_);
        liveText_.clear();
        return;
    }
    // A flood of pieces is shown a frame's worth at a time, so the window keeps answering;
    // the cut never splits a character.
    const std::string_view batch = utf8_truncate(liveText_, LIVE_BATCH_MAX_BYTES);
    indicator_->appendLiveText(batch);
    liveText_.erase(0, batch.size());
    liveTimer_->start();
}

}  // namespace quorvel::ui
