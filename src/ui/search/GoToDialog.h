// "Go to Conversation…": a small window that finds a conversation by its title, for lists of
// conversations too long for the tab row.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "core/state/timestamp.h"

class QLineEdit;
class QListWidget;

namespace quorvel::ui {

class MainWindow;

/// A conversation as the window lists it.
struct ConversationEntry {
    std::string id;
    std::string title;
    Timestamp activity;  ///< its latest change or message
};

/// Lists the conversations newest activity first. Typing keeps those whose title holds the
/// typed words in order, case and accents ignored as Find ignores them; Up and Down move in the
/// list from the field; Return or a double click takes the highlighted one (emits chosen and
/// closes); Escape closes.
class GoToDialog final : public QDialog {
    Q_OBJECT
  public:
    GoToDialog(std::vector<ConversationEntry> entries, QWidget* parent = nullptr);

    QLineEdit* filter() const { return filter_; }
    QListWidget* list() const { return list_; }
    /// The ids of the rows shown now, in order.
    std::vector<std::string> shownIds() const;

  signals:
    void chosen(const std::string& conversationId);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyFilter(const QString& text);
    void choose();

    QLineEdit* filter_ = nullptr;
    QListWidget* list_ = nullptr;
    std::vector<ConversationEntry> entries_;  // in list order
    std::vector<std::string> folded_;         // each title folded for matching
};

/// Opens the window over `window`'s conversations; a chosen one's tab is selected.
void openGoToConversation(MainWindow& window);

}  // namespace quorvel::ui
