#include "ui/app/window_commands.h"

#include <QMenuBar>

#include "ui/app/keyboard_commands.h"
#include "ui/app/menu_bar.h"
#include "ui/app/quit.h"
#include "ui/chat/MainWindow.h"
#include "ui/chat/export_command.h"
#include "ui/chat/tab_commands.h"
#include "ui/login/LoginDialog.h"
#include "ui/prefs/preferences_dialog.h"
#include "ui/search/GoToDialog.h"
#include "ui/search/search_commands.h"

namespace quorvel::ui {

void installMenuAndTabCommands(MainWindow& window) {
    installTabCommands(window);
    MenuCommands commands;
    commands.preferences = [&window] {
        PreferencesHooks hooks;
        hooks.secrets = &window.services().secrets;  // the tool servers' keys
        showPreferences(window.state(), window.services().opener, &window, std::move(hooks));
    };
    commands.newChat = [&window] { newConversationTab(window); };
    commands.clearApiKey = [&window] {
        clearApiKey(&window, window.services().secrets, window.state(), quitApplication);
    };
    commands.quit = quitApplication;
    commands.exportConversation = [&window] { exportTab(window, window.tabs()->currentIndex()); };
    commands.find = [&window] { openSearch(window); };
    commands.goToConversation = [&window] { openGoToConversation(window); };
    commands.changeApiKey = [&window] {
        auto* dialog = new LoginDialog(window.state(), window.services().secrets,
                                       window.services().opener, &window, KeyPurpose::Change);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    };
    installMenuBar(&window, std::move(commands));
    installKeyboardCommands(window);
    // The menu bar adds to the window's height: the content keeps its size.
    window.resize(window.width(), window.height() + window.menuBar()->sizeHint().height());
}

}  // namespace quorvel::ui
