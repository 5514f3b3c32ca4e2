// The menu bar of the main window: "Quorvel Desktop" with the program's own commands and
// "Edit" with the text commands of the focused field.
//
// Example (start-up, once the main window exists):
//   installMenuBar(window, {.preferences = ..., .newChat = ..., .clearApiKey = ...,
//                           .quit = quitApplication});
#pragma once

#include <QObject>

#include <functional>

#include "core/platform.h"
#include "core/state/app_state.h"

class QAction;
class QMainWindow;
class QWidget;

namespace quorvel::ui {

/// What the program's items do. Preferences, New Chat, Export Conversation and Clear API Key
/// are not started while a modal window (the Preferences window, a prompt) is open: that
/// window is brought forward.
struct MenuCommands {
    std::function<void()> preferences;
    std::function<void()> newChat;
    std::function<void()> clearApiKey;
    std::function<void()> quit;
    std::function<void()> exportConversation;
    std::function<void()> find;              ///< Edit > "Find…": search every conversation
    std::function<void()> changeApiKey;      ///< "Change API Key…": a new key, no quit
    std::function<void()> goToConversation;  ///< Edit > "Go to Conversation…": by title
};

/// The two menus and their actions; lives as a child of the window it was installed on.
class MenuBar final : public QObject {
    Q_OBJECT
  public:
    /// Builds the menus on `window`'s menu bar.
    MenuBar(QMainWindow* window, MenuCommands commands);

    /// The actions by title, in menu order ("Preferences…", "New Chat", "Export Conversation…",
    /// "Clear API Key", "Quit Quorvel Desktop", "Cut", "Copy", "Paste", "Select All", "Find…",
    /// "Go to Conversation…").
    QList<QAction*> actions() const { return actions_; }

  protected:
    /// The program's shortcuts win over a text field's own use of the same keys (Ctrl+E is
    /// "end of line" in a line edit): the message field almost always has the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createActions();
    void buildMenus(QMainWindow* window);
    QAction* addAction(const QString& title, const QKeySequence& key, const QString& tip,
                       std::function<void()> run);

    MenuCommands commands_;
    QMainWindow* window_;
    QList<QAction*> actions_;
    QList<QAction*> programActions_;  // the "Quorvel Desktop" items
};

/// Installs the menu bar on `window` and returns it (owned by the window).
MenuBar* installMenuBar(QMainWindow* window, MenuCommands commands);

/// Clear API Key: logs "[MENU] Clearing API key...", removes the stored key off the UI thread
/// (nothing stored counts as removed), then clears the state's key, shows "API Key Cleared" and
/// runs `quit` once that alert is dismissed. A removal that fails shows the store's message and
/// changes nothing else. A second call while a removal runs does nothing. `store` must outlive
/// the removal; `parent` receives the result (nothing happens if it is gone by then).
void clearApiKey(QWidget* parent, SecretStore& store, SharedState state,
                 std::function<void()> quit);

}  // namespace quorvel::ui
