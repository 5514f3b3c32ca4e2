/*
 * Each tab command here runs a dialog, then writes to the store with with_state_write, and only
 * then updates the window. Commands given a tab index turn it into a conversation id before their
 * dialog and look the tab up again by that id afterwards, because tabs can move or close while a
 * dialog is open. showTabMenu builds the menu for one tab, whose items reach renameTab, exportTab
 * and deleteTab through queued connections. installTabCommands connects the window's signals to
 * these functions.
 */
#include "ui/chat/tab_commands.h"

#include <QMenu>
#include <QPointer>

#include <string>

#include "core/state/store.h"
#include "core/state/timestamp.h"
#include "ui/chat/ConversationPage.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/export_command.h"
#include "ui/toolkit/prompts.h"

namespace quorvel::ui {
namespace {

// The index of the tab showing this conversation now, or -1. A command looks it up again after
// its dialog rather than trusting an index taken before.
int tabIndexOf(const MainWindow& window, const std::string& id) {
    return window.tabs()->indexOfConversation(id);
}

std::string conversationTitle(const MainWindow& window, const std::string& id) {
    return with_state_read(window.state(), [&id](const AppState& s) {
        const Conversation* c = find_conversation(s, id);
        // A conversation that is gone gives an empty title, which then prefills the rename dialog.
        return c ? c->title : std::string();
    });
}

}  // namespace

void newConversationTab(MainWindow& window) {
    const QString today = QString::fromStdString(today_local_date());
    const auto typed = askForText(
        &window, {"New Conversation", "Enter a name for the new conversation:", "Create"}, today);
    if (!typed) return;
    const QString trimmed = typed->trimmed();
    // Blank or all-whitespace input falls back to today's date, so typing only spaces names the
    // conversation after the date.
    const std::string name = (trimmed.isEmpty() ? today : trimmed).toStdString();

    // The store creates the conversation and returns its id before any tab exists, and the new tab
    // is tied to that id.
    const std::string id = with_state_write(
        window.state(), [&name](AppState& s) { return new_conversation(s, name); });
    ConversationPage* page = window.addConversationTab(id, name);
    window.tabs()->setCurrentPage(page);
}

void renameTab(MainWindow& window, int index) {
    const std::string id = window.tabs()->conversationAt(index);
    if (id.empty()) return;
    const std::string current = conversationTitle(window, id);

    const auto typed = askForText(&window, {"Rename Conversation", "Enter a new name:", "Rename"},
                                  QString::fromStdString(current));
    if (!typed) return;
    const std::string title = typed->trimmed().toStdString();
    // Input that trims to the current title, such as " Notes " when the title is "Notes", writes
    // nothing.
    if (title.empty() || title == current) return;

    with_state_write(window.state(), [&](AppState& s) { rename_conversation(s, id, title); });
    // The tab is relabelled only if it still shows this conversation; a tab closed during the
    // dialog gives -1 and is skipped.
    if (const int now = tabIndexOf(window, id); now >= 0) window.setTabTitle(now, title);
}

void deleteTab(MainWindow& window, int index) {
    // The check comes before the confirmation, so the last tab is never offered for deletion.
    if (window.tabs()->count() < 2) {
        showAlert(&window, "Cannot Delete", "You must have at least one conversation.");
        return;
    }
    const std::string id = window.tabs()->conversationAt(index);
    if (id.empty()) return;

    if (!askToConfirm(
            &window,
            {"Delete Conversation?",
             "This will permanently delete this conversation and all its messages.", "Delete"},
            QMessageBox::Critical))
        return;

    with_state_write(window.state(), [&id](AppState& s) { delete_conversation(s, id); });
    // The store changes first, then the tab and page are removed at the index they have now, which
    // may differ from `index`.
    if (const int now = tabIndexOf(window, id); now >= 0) window.removeConversationTab(now);
}

QMenu* showTabMenu(MainWindow& window, int index, QPoint globalPos) {
    auto* menu = new QMenu(&window);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer becomes null if the window is destroyed before a queued command runs, and that
    // command is then skipped.
    QPointer<MainWindow> target(&window);
    auto addItem = [&](const QString& title, void (*command)(MainWindow&, int)) {
        // Queued: the command's dialog opens once the menu has closed.
        QObject::connect(
            menu->addAction(title), &QAction::triggered, &window,
            [target, index, command] {
                // The index and function pointer were copied into the slot, so they are still
                // valid after showTabMenu has returned.
                if (target) command(*target, index);
            },
            Qt::QueuedConnection);
    };
    addItem(QStringLiteral("Rename\u2026"), renameTab);
    addItem(QStringLiteral("Export Conversation\u2026"), exportTab);
    addItem(QStringLiteral("Delete"), deleteTab);
    // popup returns at once, and WA_DeleteOnClose deletes the menu when it closes, so the returned
    // pointer is valid only until then.
    menu->popup(globalPos);
    return menu;
}

void installTabCommands(MainWindow& window) {
    // Both connections use the window as their context object, so they are removed together with
    // it.
    QObject::connect(&window, &MainWindow::newConversationRequested, &window,
                     [&window] { newConversationTab(window); });
    QObject::connect(&window, &MainWindow::tabContextMenuRequested, &window,
                     [&window](int index, QPoint pos) { showTabMenu(window, index, pos); });
}

}  // namespace quorvel::ui
