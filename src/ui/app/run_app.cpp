#include "ui/app/run_app.h"

#include <QApplication>

#include "core/chat/running_turns.h"
#include "core/keyring/api_key.h"
#include "core/log.h"
#include "core/state/idle_save.h"
#include "core/state/store.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/xdg_url_opener.h"
#include "ui/app/login_gate.h"
#include "ui/app/prefetched_secret_store.h"
#include "ui/app/quit.h"
#include "ui/app/state_handle.h"
#include "ui/app/window_commands.h"
#include "ui/chat/MainWindow.h"

namespace quorvel::ui {
namespace {

/// How long quitting waits for running chat turns to stop.
constexpr std::chrono::milliseconds QUIT_TURN_WAIT{2000};

}  // namespace

int run_app(const char* program_path) {
    log_out("[MACOS] Starting application...");
    // The keyring answers over D-Bus while the application connects to the display.
    SecretServiceStore keyring;
    PrefetchedSecretStore secrets(keyring, std::string(KEYCHAIN_SERVICE),
                                  std::string(KEYCHAIN_ACCOUNT));
    int argc = 1;
    char* argv[] = {const_cast<char*>(program_path ? program_path : "quorvel-desktop"), nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-desktop"));
    QApplication::setDesktopFileName(QStringLiteral("quorvel-desktop"));
    // The login dialog closes before the main window exists; that must not end the program.
    // Quitting is the main window's (and the menu's) business.
    QApplication::setQuitOnLastWindowClosed(false);

    SharedState state = load_state();
    XdgUrlOpener opener;
    if (!ensure_logged_in(state, {secrets, opener})) {
        log_err("[MACOS] User did not log in, exiting.");
        return 1;
    }
    APP_STATE_HANDLE.set(state);

    DbusNotifier notifier;
    RunningTurns turns;
    // Quitting stops the turns first, so that what they stored is written by the flush.
    addQuitStep([&turns] {
        if (!turns.stop_all_and_wait(QUIT_TURN_WAIT))
            log_err("[MACOS] Some chat turns did not stop in time");
    });
    addQuitStep([] { flush_unsaved(); });

    MainWindow window(state, {secrets, opener, turns, notifier});
    installMenuAndTabCommands(window);
    window.show();
    window.raise();
    window.activateWindow();
    QApplication::exec();
    APP_STATE_HANDLE.clear();
    return 0;
}

}  // namespace quorvel::ui
