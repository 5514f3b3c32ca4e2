#include "ui/chat/ConversationPage.h"

#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/text/utf8.h"
#include "ui/toolkit/theme.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {

ConversationPage::ConversationPage(std::string conversationId, QWidget* parent,
                                   const ChatPalette& palette)
    : QWidget(parent),
      conversationId_(std::move(conversationId)),
      view_(new ConversationView(palette, this)),
      liveTimer_(new QTimer(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view_);
    adoptView();
    liveTimer_->setSingleShot(true);
    liveTimer_->setInterval(LIVE_BATCH_MS);
    connect(liveTimer_, &QTimer::timeout, this, &ConversationPage::showLiveText);
    onPaletteChange(this, [this] { setChatPalette(ChatPalette::current()); });
}

ConversationPage::~ConversationPage() = default;

void ConversationPage::adoptView() {
    connect(view_, &ConversationView::stopRequested, this, &ConversationPage::stopRequested);
    connect(view_, &ConversationView::linkActivated, this, &ConversationPage::linkActivated);
    connect(view_, &ConversationView::retryRequested, this, &ConversationPage::regenerateRequested);
    connect(view_, &ConversationView::messageMenuRequested, this,
            &ConversationPage::addMessageItems, Qt::DirectConnection);
}

void ConversationPage::addMessageItems(QMenu* menu, int row) {
    if (view_->isFromUser(row)) {
        menu->addAction(tr("Edit"), this, [this, row] { emit editRequested(row); });
        return;
    }
    // Only the last reply, and not while the next one is on its way.
    const bool last = row == view_->messageCount() - 1 && !view_->hasProgress();
    const bool reply = view_->messageSender(row) != QLatin1String("System");
    if (!last || !reply) return;
    menu->addAction(view_->isError(row) ? tr("Retry") : tr("Regenerate"), this,
                    [this] { emit regenerateRequested(); });
}

void ConversationPage::showStoredMessagesAfresh(size_t count,
                                                std::shared_ptr<MessageSource> source) {
    dropLiveText();
    const bool hadFocus = view_->hasFocus();
    auto* fresh = new ConversationView(view_->chatPalette(), this);
    // The old view goes later: this may run inside a click on one of its buttons.
    ConversationView* old = std::exchange(view_, fresh);
    delete layout()->replaceWidget(old, fresh);
    fresh->setVisible(isVisible());
    fresh->setSource(count, std::move(source));  // read at once when shown
    old->hide();
    old->disconnect(this);
    old->deleteLater();
    adoptView();
    QWidget::setTabOrder(old, fresh);
    if (hadFocus) fresh->setFocus();
}

void ConversationPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!std::exchange(shown_, true)) emit firstShown();
}

void ConversationPage::setStoredMessages(size_t count, std::shared_ptr<MessageSource> source) {
    view_->setSource(count, std::move(source));
}

void ConversationPage::addMessageBubble(std::string_view sender, std::string_view text,
                                        bool fromUser) {
    view_->addMessage(sender, text, fromUser);
}

void ConversationPage::addErrorBubble(std::string_view text) {
    view_->addErrorMessage(text);
}

void ConversationPage::dropLiveText() {
    liveTimer_->stop();
    liveText_.clear();
    liveShown_ = 0;
}

void ConversationPage::showIndicator(std::string_view label) {
    dropLiveText();
    view_->showProgress(label);
}

void ConversationPage::removeIndicator() {
    dropLiveText();
    view_->removeProgress();
}

void ConversationPage::replaceIndicatorIfShown(std::string_view label) {
    if (view_->hasProgress()) showIndicator(label);
}

void ConversationPage::appendAnswerText(std::string_view piece) {
    if (!liveAnswers_ || !view_->hasProgress() || piece.empty()) return;
    liveText_ += piece;
    if (!liveTimer_->isActive()) liveTimer_->start();
}

void ConversationPage::setLiveAnswers(bool on) {
    liveAnswers_ = on;
    if (!on) dropLiveText();
}

void ConversationPage::setChatPalette(const ChatPalette& palette) {
    view_->setChatPalette(palette);
}

const ChatPalette& ConversationPage::chatPalette() const {
    return view_->chatPalette();
}

void ConversationPage::scrollToMessage(int messageIndex) {
    view_->scrollToMessage(messageIndex);
}

void ConversationPage::showLiveText() {
    if (!view_->hasProgress() || liveText_.size() == liveShown_) return;
    // A flood of pieces is shown a few milliseconds' worth at a time, so the window keeps
    // answering; a cut never splits a character.
    QElapsedTimer spent;
    spent.start();
    const size_t batchEnd = liveShown_ + LIVE_BATCH_MAX_BYTES;
    while (liveShown_ < liveText_.size() && liveShown_ < batchEnd) {
        const std::string_view slice =
            utf8_truncate(std::string_view(liveText_).substr(liveShown_),
                          std::min(LIVE_SLICE_BYTES, batchEnd - liveShown_));
        if (slice.empty()) break;  // the rest of a character is still to come
        view_->appendLiveText(slice);
        liveShown_ += slice.size();
        if (spent.elapsed() >= LIVE_BATCH_BUDGET_MS) break;
    }
    if (liveShown_ < liveText_.size()) {
        // What is shown is dropped now and then, not on every batch.
        if (liveShown_ > liveText_.size() / 2) {
            liveText_.erase(0, liveShown_);
            liveShown_ = 0;
        }
        liveTimer_->start();
        return;
    }
    liveText_.clear();
    liveShown_ = 0;
}

}  // namespace quorvel::ui
