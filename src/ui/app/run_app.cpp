#include "ui/app/run_app.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <chrono>
#include <optional>
#include <thread>

#include "core/chat/running_turns.h"
#include "core/keyring/api_key.h"
#include "core/log.h"
#include "core/mcp/program_servers.h"
#include "core/state/store.h"
#include "core/tools/calendar.h"
#include "platform/linux/calendar_module.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/secret_service_store.h"
#include "platform/linux/session_bus_probe.h"
#include "platform/linux/xdg_url_opener.h"
#include "ui/app/login_gate.h"
#include "ui/app/prefetched_secret_store.h"
#include "ui/app/quit.h"
#include "ui/app/quit_signals.h"
#include "ui/app/quit_steps.h"
#include "ui/app/single_instance.h"
#include "ui/app/state_handle.h"
#include "ui/app/window_commands.h"
#include "ui/app/window_memory.h"
#include "ui/chat/MainWindow.h"
#include "ui/render/text_document.h"
#include "ui/tools/DialogToolApprover.h"

namespace quorvel::ui {
namespace {

// How long start-up waits for the session bus to say hello before going on without it; a bus
// that answers does so in a few milliseconds, while the other start-up threads begin.
constexpr auto SESSION_BUS_ANSWER_LIMIT = std::chrono::seconds(3);

}  // namespace

int run_app(const char* program_path) {
    log_out("[MACOS] Starting application...");
    // From here on a logout, Ctrl+C or a closed terminal quits as the Quit menu item does. What
    // comes before the first event loop waits in the pipe.
    SignalPipe quitSignals({SIGTERM, SIGINT, SIGHUP});
    SessionBusProbe bus;
    // Only the first start reads the stored conversations, and it does so while Qt starts; a
    // thousand of them take as long. A later start reads nothing (see claim_instance).
    std::optional<FileLock> firstStart = take_instance_lock({});
    std::optional<BackgroundLoad> loading;
    if (firstStart) loading.emplace();
    // The keyring answers over D-Bus while the application connects to the display.
    SecretServiceStore keyring;
    PrefetchedSecretStore secrets(keyring, std::string(KEYCHAIN_SERVICE),
                                  std::string(KEYCHAIN_ACCOUNT));
    // So is the font configuration, which the first window with text needs.
    std::thread fonts([] { FcInit(); });
    // Qt may reach for the session bus while the application starts (platform theme, portals):
    // a bus that never answers must be known before.
    std::optional<SessionBusHiddenFromQt> hidden;
    if (bus.verdict(SESSION_BUS_ANSWER_LIMIT) == SessionBusProbe::Bus::Silent) {
        log_err("[INSTANCE] The session bus did not answer within {} s, going on without it",
                SESSION_BUS_ANSWER_LIMIT.count());
        hidden.emplace();
    }
    int argc = 1;
    char* argv[] = {const_cast<char*>(program_path ? program_path : "quorvel-desktop"), nullptr};
    QApplication app(argc, argv);
    hidden.reset();
    QApplication::setApplicationName(QStringLiteral("quorvel-desktop"));
    QApplication::setDesktopFileName(QString::fromLatin1(APP_ID));
    // The login dialog closes before the main window exists; that must not end the program.
    // Quitting is the main window's (and the menu's) business.
    QApplication::setQuitOnLastWindowClosed(false);

    // Decided before any conversation is read: two processes would overwrite each other's files.
    const auto place = claim_instance({}, bring_windows_forward, std::move(firstStart));
    if (!place) {
        fonts.join();
        return 0;
    }
    // The lock came only now (the program before this one was just quitting).
    if (!loading) loading.emplace();
    fonts.join();
    quitOnSignals(quitSignals, &app);
    // Reads its share of the files rather than wait for the loading thread.
    SharedState state = loading->get();
    XdgUrlOpener opener;
    const bool loggedIn = ensure_logged_in(state, {secrets, opener});
    // A signal during the login dialog ends it; nothing is unsaved yet.
    if (isQuitting()) return 0;
    if (!loggedIn) {
        log_err("[MACOS] User did not log in, exiting.");
        return 1;
    }
    APP_STATE_HANDLE.set(state);
    setAnswerFormat(
        answerFormatOf(with_state_read(state, [](const AppState& s) { return s.settings; })));

    DbusNotifier notifier;
    // The calendar tools and the Preferences' calendar list reach Evolution's calendars; the
    // store is loaded and connects on first use, off the UI thread.
    set_calendar_store(std::make_shared<LazyCalendarStore>());
    // The tool servers start on threads of their own; a slow or broken one delays nothing.
    const auto toolServers = mcp::start_program_servers(state, &keyring);
    RunningTurns turns;
    addProgramQuitSteps(turns);

    MainWindow window(state, {secrets, opener, turns, notifier});
    installMenuAndTabCommands(window);
    rememberWindowState(window);
    // A click on an answer's notification brings the window forward at that conversation.
    notifier.open_on_click(APP_ID, [&window](const std::string& conversationId) {
        log_err("[NOTIFY] Opening the conversation of a clicked notification");
        window.selectConversation(conversationId);
        bring_windows_forward();
    });
    toolServers->set_approver(std::make_shared<DialogToolApprover>([&window] { return &window; }));
    window.show();
    window.raise();
    window.activateWindow();
    QApplication::exec();
    mcp::stop_program_servers();  // done already unless the loop ended another way
    APP_STATE_HANDLE.clear();
    set_calendar_store(nullptr);
    return 0;
}

}  // namespace quorvel::ui
