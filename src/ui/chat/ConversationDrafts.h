// Unsent text per conversation: the message field shows the draft of the selected tab's
// conversation, so what is typed in one tab is never sent from another.
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <unordered_map>

namespace quorvel::ui {

class ConversationTabs;
class MessageField;

/// Keeps the message field's text per conversation while the program runs: selecting another
/// tab puts the field's text aside under the conversation it was typed for and shows the new
/// tab's own draft (empty when it has none). A deleted conversation's draft goes with it.
class ConversationDrafts final : public QObject {
    Q_OBJECT
  public:
    /// Follows the selection of `tabs`; both outlive this object (make it their window's child).
    ConversationDrafts(ConversationTabs* tabs, MessageField* field, QObject* parent = nullptr);

    /// The draft kept for a conversation not selected now (empty when none).
    QString draftOf(const std::string& conversationId) const;

  private:
    void selected(int index);

    ConversationTabs* tabs_;
    MessageField* field_;
    std::string shownFor_;  // the conversation whose draft the field shows
    std::unordered_map<std::string, QString> drafts_;
};

}  // namespace quorvel::ui
