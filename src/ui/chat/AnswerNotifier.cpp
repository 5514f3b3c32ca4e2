#include "ui/chat/AnswerNotifier.h"

#include "core/chat/notification.h"
#include "ui/render/markdown.h"

namespace quorvel::ui {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r';
}

}  // namespace

std::string answerPlainText(std::string_view answer) {
    std::string text;
    for (const Run& run : render_markdown(answer)) text += run.text;
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

void AnswerNotifier::setLookingAt(bool windowActive, std::string selectedConversation) {
    std::lock_guard lock(mutex_);
    windowActive_ = windowActive;
    selected_ = std::move(selectedConversation);
}

void AnswerNotifier::announce(const std::string& conversationId, std::string_view answer) {
    {
        std::lock_guard lock(mutex_);
        if (windowActive_ && selected_ == conversationId) return;
    }
    notifier_.notify_answer(conversationId, std::string(NOTIFICATION_TITLE),
                            truncate_preview(answerPlainText(answer)));
}

}  // namespace quorvel::ui
