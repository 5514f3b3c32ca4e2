// The program's windows built for looking at them: over throw-away services, shown, with some
// text in every part that shows text.
#pragma once

#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <memory>

#include "core/chat/running_turns.h"
#include "core/state/store.h"
#include "support/null_services.h"
#include "support/recording_view.h"
#include "support/temp_home.h"
#include "ui/app/window_commands.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/MessageField.h"
#include "ui/login/LoginDialog.h"
#include "ui/prefs/preferences_dialog.h"

namespace quorvel::test {

/// Shows `window` and waits until it is the active window.
inline void showActive(QWidget* window) {
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

/// Builds the windows; each lives until the next is built of its kind or the set goes.
class LookWindows {
  public:
    LookWindows() = default;
    LookWindows(const LookWindows&) = delete;
    LookWindows& operator=(const LookWindows&) = delete;

  public:
    /// The main window with its menu bar and keys: three conversations, the first with a
    /// message of the user's, an answer and the progress bubble.
    ui::MainWindow& main() {
        AppState s;
        s.api_key = "test-key";
        for (uint32_t i = 1; i <= 3; ++i) {
            Conversation c = new_conversation_record(i);
            c.title = "Conversation " + std::to_string(i);
            if (i == 1) {
                c.messages.push_back(
                    new_message(MessageRole::User, "Hello there, how are you today?"));
                c.messages.push_back(new_message(
                    MessageRole::Assistant, "Fine, thanks. **Bold**, `code` and a list:\n- one"));
            }
            s.conversations.push_back(std::move(c));
        }
        state_ = make_shared_state(std::move(s));
        mainWindow_.reset();
        mainWindow_ = std::make_unique<ui::MainWindow>(
            state_, ui::WindowServices{secrets_, opener_, turns_, notifier_});
        ui::installMenuAndTabCommands(*mainWindow_);
        showActive(mainWindow_.get());
        mainWindow_->selectedPage()->showIndicator("Thinking...");
        QTest::qWait(50);  // the page lays its messages out once shown
        return *mainWindow_;
    }

    /// The login dialog with an error in its status line.
    ui::LoginDialog& login() {
        login_ =
            std::make_unique<ui::LoginDialog>(make_shared_state(AppState{}), secrets_, opener_);
        login_->findChild<QLabel*>("statusLabel")->setText("Please enter an API key");
        showActive(login_.get());
        return *login_;
    }

    /// The Preferences window on its tab `tab` (0 General, 1 Tools), the calendars listed.
    ui::PreferencesDialog& preferences(int tab) {
        AppState s;
        s.settings.system_prompt = "Be brief.";
        prefs_ = std::make_unique<ui::PreferencesDialog>(
            make_shared_state(std::move(s)), opener_, nullptr,
            ui::PreferencesHooks{
                [] {
                    return std::vector<CalendarInfo>{{"work", "Work", "#808080", true}};
                },
                [](const AppSettings&) { return Status{}; },
                [](const ModelsQuery&, std::stop_token) -> Result<std::vector<std::string>> {
                    return std::vector<std::string>{"quorvel-apex", "local-7b"};
                }});
        QSignalSpy listed(prefs_.get(), &ui::PreferencesDialog::calendarsShown);
        QSignalSpy models(prefs_.get(), &ui::PreferencesDialog::modelsShown);
        showActive(prefs_.get());
        if (listed.isEmpty()) {
            EXPECT_TRUE(listed.wait(5000));
        }
        if (models.isEmpty()) {
            EXPECT_TRUE(models.wait(5000));
        }
        prefs_->findChild<QTabWidget*>()->setCurrentIndex(tab);
        return *prefs_;
    }

    ~LookWindows() {
        mainWindow_.reset();
        prefs_.reset();
        login_.reset();
    }

  private:
    TempHome home_;
    NoSecrets secrets_;
    NoOpener opener_;
    RecordingNotifier notifier_;
    RunningTurns turns_;  // outlives the main window, which waits for its turns
    SharedState state_;
    std::unique_ptr<ui::MainWindow> mainWindow_;
    std::unique_ptr<ui::LoginDialog> login_;
    std::unique_ptr<ui::PreferencesDialog> prefs_;
};

}  // namespace quorvel::test
