#include "ui/bridge/QtChatView.h"

#include <QMetaObject>
#include <QTimer>

#include "ui/app/quit.h"
#include "ui/bridge/gui_thread.h"
#include "ui/chat/ConversationPage.h"

namespace quorvel::ui {

QtChatView::QtChatView(PageLookup findPage)
    : findPage_(std::move(findPage)), context_(std::make_unique<QObject>()) {
    assertInGuiThread();
}

QtChatView::~QtChatView() = default;

void QtChatView::remove_indicator(const std::string& conversation_id) {
    enqueue({Kind::RemoveIndicator, conversation_id, {}, {}, false});
}

void QtChatView::show_indicator(const std::string& conversation_id, std::string label) {
    enqueue({Kind::ShowIndicator, conversation_id, std::move(label), {}, false});
}

void QtChatView::replace_indicator_if_shown(const std::string& conversation_id, std::string label) {
    enqueue({Kind::ReplaceIndicator, conversation_id, std::move(label), {}, false});
}

void QtChatView::append_answer_text(const std::string& conversation_id, std::string piece) {
    enqueue({Kind::AppendText, conversation_id, std::move(piece), {}, false});
}

void QtChatView::add_bubble(const std::string& conversation_id, std::string sender,
                            std::string text, bool from_user) {
    enqueue({Kind::AddBubble, conversation_id, std::move(text), std::move(sender), from_user});
}

void QtChatView::add_error_bubble(const std::string& conversation_id, std::string text) {
    enqueue({Kind::AddError, conversation_id, std::move(text), {}, false});
}

void QtChatView::detach() {
    assertInGuiThread();
    findPage_ = nullptr;
}

void QtChatView::enqueue(Call call) {
    if (isQuitting()) return;
    const bool piece = call.kind == Kind::AppendText;
    std::lock_guard lock(mutex_);
    if (!piece || !mergePiece(call)) queue_.push_back(std::move(call));
    QObject* context = context_.get();
    if (!piece) {
        if (drainPosted_) return;
        drainPosted_ = true;
        QMetaObject::invokeMethod(
            context, [this] { drain(); }, Qt::QueuedConnection);
    } else if (!drainPosted_ && !batchPending_) {
        batchPending_ = true;
        QMetaObject::invokeMethod(
            context,
            [this, context] { QTimer::singleShot(PIECE_BATCH_MS, context, [this] { drain(); }); },
            Qt::QueuedConnection);
    }
}

bool QtChatView::mergePiece(const Call& call) {
    // Pages are independent, so only the order within one conversation matters: a piece joins
    // the conversation's queued text unless another call for it came after that text. With
    // pieces of several conversations interleaved, the queue holds one entry per conversation.
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
        if (it->conversationId != call.conversationId) continue;
        if (it->kind != Kind::AppendText) return false;
        it->text += call.text;
        return true;
    }
    return false;
}

void QtChatView::drain() {
    std::vector<Call> calls;
    {
        std::lock_guard lock(mutex_);
        calls.swap(queue_);
        drainPosted_ = false;
        batchPending_ = false;
    }
    if (isQuitting() || !findPage_) return;
    for (const Call& call : calls) apply(call);
}

void QtChatView::apply(const Call& call) const {
    ConversationPage* page = findPage_(call.conversationId);
    if (!page) return;
    switch (call.kind) {
        case Kind::RemoveIndicator:
            page->removeIndicator();
            break;
        case Kind::ShowIndicator:
            page->showIndicator(call.text);
            break;
        case Kind::ReplaceIndicator:
            page->replaceIndicatorIfShown(call.text);
            break;
        case Kind::AppendText:
            page->appendAnswerText(call.text);
            break;
        case Kind::AddBubble:
            page->addMessageBubble(call.sender, call.text, call.fromUser);
            break;
        case Kind::AddError:
            page->addErrorBubble(call.text);
            break;
    }
}

}  // namespace quorvel::ui
