// The main window of the running application: one tab per conversation, the input bar, and the
// path that carries a typed message to its chat turn.
#pragma once

#include <chrono>
#include <optional>

#include <QMainWindow>
#include <QPoint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "core/chat/running_turns.h"
#include "core/platform.h"
#include "core/state/app_state.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/ConversationTabs.h"

class QPushButton;

namespace quorvel::ui {

class AnswerNotifier;
class InputBar;
class MessageField;
class QtChatView;

/// What the window and its commands reach outside the state; they outlive the window.
struct WindowServices {
    SecretStore& secrets;  ///< Clear API Key
    UrlOpener& opener;     ///< Preferences' settings link
    RunningTurns& turns;   ///< one turn per sent message; Stop; quitting
    Notifier& notifier;    ///< the turn's notifications
};

/// The window titled "Quorvel Desktop" (content 1024 x 768): a tab per stored conversation
/// (one dated tab when there are none), an input bar along the bottom, and a "+" button at the
/// top right. Ctrl+Return (or Meta+Return) in any window of the program sends the input.
/// Closing it quits the application.
///
/// A conversation has one answer on its way at a time: while its turn runs, Send shows "Stop"
/// for it and Return in the field does not send. Each conversation keeps its own unsent text.
/// A finished answer is announced on the desktop unless the window is active and shows it.
///
/// A long list of conversations opens in two steps: the first tabs at construction, the rest
/// shortly after the first paint. The tab accessors and tab operations below open the rest first,
/// so callers always see every conversation; only the first picture is drawn from the short list.
/// A tab's page is made when the tab is first selected or its page is asked for.
class MainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(SharedState state, WindowServices services, QWidget* parent = nullptr);
    /// Stops the turns of its conversations and waits for them briefly; their page updates
    /// go nowhere afterwards.
    ~MainWindow() override;

    /// The application state the window shows.
    const SharedState& state() const { return state_; }
    /// The services given at construction.
    WindowServices& services() { return services_; }
    /// The tabs, one per conversation.
    ConversationTabs* tabs() const;
    /// The message field ("Type a message...").
    MessageField* input() const { return input_; }
    /// The "Send" button (showing "Stop" while the selected conversation's turn runs).
    QPushButton* sendButton() const { return sendButton_; }
    /// The "+" button (emits newConversationRequested).
    QPushButton* newTabButton() const { return newTabButton_; }

    /// The page of tab `index` (made now if it has not been), or nullptr.
    ConversationPage* pageAt(int index) const;
    /// The page of this conversation's tab (made now if it has not been), or nullptr.
    ConversationPage* pageFor(const std::string& conversationId) const;
    /// The page of this conversation's tab if it has been made, else nullptr. A page made later
    /// reads the conversation as it is then.
    ConversationPage* madePageFor(const std::string& conversationId) const;
    /// The selected tab's page, or nullptr.
    ConversationPage* selectedPage() const;
    /// Appends a tab titled `title` (shown as plain text: '&' doubled) with a new empty page
    /// for the conversation; returns the page.
    ConversationPage* addConversationTab(const std::string& conversationId,
                                         const std::string& title);
    /// Sets the label of tab `index` (plain text).
    void setTabTitle(int index, const std::string& title);
    /// Removes tab `index` and its page.
    void removeConversationTab(int index);
    /// Selects this conversation's tab; false when there is none. Opens the rest of a long list
    /// only when the conversation is not among the tabs opened already.
    bool selectConversation(const std::string& conversationId);

    /// The send path: trims the field's text, shows "You" and "Thinking...", starts the turn.
    /// Does nothing (the text stays) while a turn of the selected conversation runs.
    void sendMessage();

    /// Asks the running turns of the selected tab's conversation to stop.
    void stopSelected();

    /// Asks again for the conversation's last answer (Retry when it is an error reply): the
    /// page shows the messages up to the last user message and the progress row. Nothing while
    /// a turn of the conversation runs. Ctrl+R does it for the selected conversation.
    void regenerate(const std::string& conversationId);
    /// Puts the user's message `messageIndex` (of the stored messages) of the selected
    /// conversation into the field: sending then replaces it and everything after it. Up in
    /// the empty field does it for the last one.
    void editMessage(size_t messageIndex);
    /// The stored message the field's text replaces when sent, if the selected conversation's
    /// text is an edit.
    std::optional<size_t> editedMessage() const;
    /// Leaves editing: the field is emptied.
    void cancelEdit();

  signals:
    /// The "+" button was clicked (the tab commands connect the new-conversation prompt to it).
    void newConversationRequested();
    /// The user asked for the context menu of tab `index` at global position `pos` (right click
    /// on a tab; the tab is selected first).
    void tabContextMenuRequested(int index, QPoint globalPos);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* buildInputBar();
    /// The selected tab's conversation (empty without tabs).
    std::string selectedConversation() const;
    /// Shows Send or Stop for the selected conversation.
    void updateSendButton();
    /// Starts a turn that replaces messages: the page starts over with the first `keep` stored
    /// messages (and the user's new text, if any) and shows the progress row.
    void startReplacingTurn(const std::string& id, TurnStart what, size_t keep);
    /// The services of a turn started from this window.
    TurnServices turnServices();
    /// A page that started over for a turn shows the stored messages again once the turn ended
    /// without leaving a reply in its place.
    void settlePages();
    /// Shows the editing note for the selected conversation.
    void updateEditNote();
    /// The stored index of the user's message shown as row `row` of the conversation's page.
    std::optional<size_t> storedUserMessage(const std::string& id, int row);
    /// Tells the answer notifier what the user looks at now.
    void updateAttention();
    void openConversations();
    /// Opens tabs for the next `count` conversations not yet opened, in order.
    void openTabs(size_t count);
    /// Opens every conversation not yet opened.
    void openAllTabs() const;
    ConversationPage* makePage(const std::string& conversationId);
    bool liveAnswersSetting() const;

    SharedState state_;
    WindowServices services_;
    ConversationTabs* tabs_ = nullptr;
    InputBar* inputBar_ = nullptr;
    MessageField* input_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QPushButton* newTabButton_ = nullptr;
    std::shared_ptr<QtChatView> view_;  // outlives the window while turns may still call it
    std::shared_ptr<AnswerNotifier> announcer_;        // likewise
    std::unordered_map<std::string, size_t> editing_;  // conversation -> message being edited
    std::set<std::string> afresh_;                     // pages started over for a running turn

    /// How many tabs open before the first paint: more than a bar can show at once, at least
    /// FIRST_TABS.
    size_t firstTabCount() const;
    static constexpr size_t FIRST_TABS = 64;
    /// How long after the first paint the rest open.
    static constexpr std::chrono::milliseconds REST_DELAY{15};
    std::vector<std::pair<std::string, QString>> unopened_;  // id and label; the last opens first
    bool restScheduled_ = false;
};

}  // namespace quorvel::ui
