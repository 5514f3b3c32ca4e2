#include "ui/app/menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "core/keyring/api_key.h"
#include "core/log.h"
#include "ui/bridge/run_on_worker.h"
#include "ui/toolkit/prompts.h"

namespace quorvel::ui {
namespace {

// A modal window already open (the Preferences window, a prompt) is brought forward instead of
// stacking a second one over it or waiting for it.
bool raiseOpenModal() {
    QWidget* open = QApplication::activeModalWidget();
    if (!open) open = openPrompt();
    if (!open) return false;
    open->raise();
    open->activateWindow();
    return true;
}

// Runs `slot` ("cut", "copy", ...) on the focused widget when it is a text widget that has it.
void onFocusedText(const char* slot) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return;
    const QByteArray signature = QByteArray(slot) + "()";
    if (focused->metaObject()->indexOfSlot(signature.constData()) < 0) return;
    QMetaObject::invokeMethod(focused, slot);
}

}  // namespace

MenuBar::MenuBar(QMainWindow* window, MenuCommands commands)
    : QObject(window), commands_(std::move(commands)), window_(window) {
    createActions();
    buildMenus(window);
    QApplication::instance()->installEventFilter(this);
}

bool MenuBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != window_)
        return false;
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (const QAction* action : programActions_) {
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
            event->ignore();  // not wanted by the widget: the shortcut runs
            return true;
        }
    }
    return false;
}

QAction* MenuBar::addAction(const QString& title, const QKeySequence& key, const QString& tip,
                            std::function<void()> run) {
    auto* action = new QAction(title, this);
    action->setShortcut(key);
    action->setStatusTip(tip);
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run) run();
    });
    actions_.append(action);
    return action;
}

void MenuBar::createActions() {
    auto unlessModal = [](const std::function<void()>& command) {
        return [command] {
            if (!raiseOpenModal() && command) command();
        };
    };
    addAction(QStringLiteral("Preferences\u2026"), QKeySequence(QStringLiteral("Ctrl+,")),
              QStringLiteral("Change the server, the model and the tools"),
              unlessModal(commands_.preferences));
    addAction(QStringLiteral("New Chat"), QKeySequence(QStringLiteral("Ctrl+N")),
              QStringLiteral("Start a new conversation"), unlessModal(commands_.newChat));
    addAction(QStringLiteral("Export Conversation\u2026"), QKeySequence(QStringLiteral("Ctrl+E")),
              QStringLiteral("Save the selected conversation as Markdown or JSON"),
              unlessModal(commands_.exportConversation));
    addAction(QStringLiteral("Change API Key\u2026"), QKeySequence(),
              QStringLiteral("Replace the stored API key"), unlessModal(commands_.changeApiKey));
    addAction(QStringLiteral("Clear API Key"), QKeySequence(),
              QStringLiteral("Remove the stored API key and quit"),
              unlessModal(commands_.clearApiKey));
    addAction(QStringLiteral("Quit Quorvel Desktop"), QKeySequence(QStringLiteral("Ctrl+Q")),
              QStringLiteral("Save the conversations and quit"), commands_.quit);
    programActions_ = actions_;
    addAction(QStringLiteral("Cut"), QKeySequence::Cut, QStringLiteral("Cut the selected text"),
              [] { onFocusedText("cut"); });
    addAction(QStringLiteral("Copy"), QKeySequence::Copy, QStringLiteral("Copy the selected text"),
              [] { onFocusedText("copy"); });
    addAction(QStringLiteral("Paste"), QKeySequence::Paste, QStringLiteral("Paste the clipboard"),
              [] { onFocusedText("paste"); });
    addAction(QStringLiteral("Select All"), QKeySequence::SelectAll,
              QStringLiteral("Select all the text"), [] { onFocusedText("selectAll"); });
    addAction(QStringLiteral("Find\u2026"), QKeySequence::Find,
              QStringLiteral("Search the titles and messages of every conversation"),
              unlessModal(commands_.find));
    addAction(QStringLiteral("Go to Conversation\u2026"), QKeySequence(QStringLiteral("Ctrl+K")),
              QStringLiteral("Find a conversation by its title and show it"),
              unlessModal(commands_.goToConversation));
}

void MenuBar::buildMenus(QMainWindow* window) {
    QMenu* app = window->menuBar()->addMenu(QStringLiteral("Quorvel Desktop"));
    app->addAction(actions_[0]);
    app->addSeparator();
    app->addAction(actions_[1]);
    app->addAction(actions_[2]);
    app->addSeparator();
    app->addAction(actions_[3]);  // Change API Key…
    app->addAction(actions_[4]);  // Clear API Key
    app->addSeparator();
    app->addAction(actions_[5]);
    QMenu* edit = window->menuBar()->addMenu(QStringLiteral("Edit"));
    for (int i = 6; i < 10; ++i) edit->addAction(actions_[i]);  // Cut, Copy, Paste, Select All
    edit->addSeparator();
    edit->addAction(actions_[10]);  // Find…
    edit->addAction(actions_[11]);  // Go to Conversation…
}

MenuBar* installMenuBar(QMainWindow* window, MenuCommands commands) {
    return new MenuBar(window, std::move(commands));
}

void clearApiKey(QWidget* parent, SecretStore& store, SharedState state,
                 std::function<void()> quit) {
    static bool removing = false;
    if (removing) return;
    removing = true;
    log_err("[MENU] Clearing API key...");
    runOnWorker(
        parent, [&store] { return delete_api_key(store); },
        [parent, state = std::move(state), quit = std::move(quit)](auto removed) {
            removing = false;
            if (!removed) {
                // The key is still stored: say so and keep running rather than pretend.
                showAlert(parent, QStringLiteral("API Key Not Cleared"),
                          QString::fromStdString(removed.error().message()), QMessageBox::Warning);
                return;
            }
            if (state) with_state_write(state, [](AppState& s) { s.api_key.reset(); });
            showAlert(parent, QStringLiteral("API Key Cleared"),
                      QStringLiteral("Your API key has been removed from the keychain. The "
                                     "application will quit. Please restart to enter a new "
                                     "key."));
            if (quit) quit();
        });
}

}  // namespace quorvel::ui
