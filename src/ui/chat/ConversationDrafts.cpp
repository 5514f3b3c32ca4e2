#include "ui/chat/ConversationDrafts.h"

#include <QTabBar>

#include "ui/chat/ConversationTabs.h"
#include "ui/chat/MessageField.h"

namespace quorvel::ui {

ConversationDrafts::ConversationDrafts(ConversationTabs* tabs, MessageField* field, QObject* parent)
    : QObject(parent), tabs_(tabs), field_(field) {
    shownFor_ = tabs_->conversationAt(tabs_->currentIndex());
    connect(tabs_->tabBar(), &QTabBar::currentChanged, this, &ConversationDrafts::selected);
}

QString ConversationDrafts::draftOf(const std::string& conversationId) const {
    const auto it = drafts_.find(conversationId);
    return it == drafts_.end() ? QString() : it->second;
}

void ConversationDrafts::selected(int index) {
    const std::string& now = tabs_->conversationAt(index);
    if (now == shownFor_) return;
    // A conversation whose tab is gone (deleted) keeps nothing.
    if (!shownFor_.empty() && tabs_->indexOfConversation(shownFor_) >= 0 &&
        !field_->text().isEmpty())
        drafts_[shownFor_] = field_->text();
    else
        drafts_.erase(shownFor_);
    shownFor_ = now;
    const auto it = drafts_.find(now);
    field_->setText(it == drafts_.end() ? QString() : it->second);
    if (it != drafts_.end()) drafts_.erase(it);
}

}  // namespace quorvel::ui
