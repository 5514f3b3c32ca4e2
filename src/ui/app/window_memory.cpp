#include "ui/app/window_memory.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "core/log.h"
#include "ui/app/quit.h"
#include "ui/chat/MainWindow.h"

namespace quorvel::ui {
namespace {

// Wayland gives programs no say in where their windows go, and reports no place either.
bool platformPlacesWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

WindowState windowStateOf(const MainWindow& window) {
    WindowState state;
    state.maximized = window.isMaximized() || window.isFullScreen();
    // The size to come back to from maximised, as the window manager last had it in normal state.
    const QRect normal = state.maximized ? window.normalGeometry() : window.geometry();
    state.width = normal.width();
    state.height = normal.height();
    if (platformPlacesWindows()) {
        // The frame's corner, which is what move() takes; the frame's size is the one shown now.
        const QPoint frame = window.geometry().topLeft() - window.frameGeometry().topLeft();
        state.x = normal.x() - frame.x();
        state.y = normal.y() - frame.y();
    }
    const ConversationTabs* tabs = window.tabs();
    state.selected_conversation = tabs->conversationAt(tabs->currentIndex());
    return state;
}

void restoreWindowState(MainWindow& window, const WindowState& state) {
    QScreen* screen = nullptr;
    std::optional<QPoint> place;
    if (state.x && state.y && platformPlacesWindows()) {
        // A window whose top lies on no screen (a monitor since unplugged) stays where it was put.
        const QPoint top(*state.x + std::min(state.width, 2 * MIN_WINDOW_SIDE) / 2, *state.y + 8);
        screen = QGuiApplication::screenAt(top);
        if (screen) place = QPoint(*state.x, *state.y);
    }
    if (!screen) screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    QSize size(state.width, state.height);
    if (screen) size = size.boundedTo(screen->availableGeometry().size());
    window.resize(size.expandedTo(window.minimumSizeHint()));
    if (place) window.move(*place);
    if (state.maximized) window.setWindowState(window.windowState() | Qt::WindowMaximized);
    if (!state.selected_conversation.empty())
        window.selectConversation(state.selected_conversation);
}

void rememberWindowState(MainWindow& window) {
    if (auto state = load_window_state()) restoreWindowState(window, *state);
    addQuitStep([&window] {
        if (Status s = save_window_state(windowStateOf(window)); !s)
            log_err("[STATE] The window's state could not be saved: {}", s.error());
    });
}

}  // namespace quorvel::ui
