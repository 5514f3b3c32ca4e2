// The main window comes back as the user left it: size, place where the platform lets programs
// place windows, maximised, and the selected conversation.
#pragma once

#include "core/state/window_state.h"

namespace quorvel::ui {

class MainWindow;

/// The window's state now, to keep for the next run: its normal (not maximised) size and place,
/// whether it is maximised, and the selected tab's conversation.
WindowState windowStateOf(const MainWindow& window);

/// Puts the window, not shown yet, as `state` says. The size is cut to the available area of
/// the screen it will be on; the place is used only where the platform allows placing and the
/// window's top would be on a screen; the conversation is selected when it is still there.
void restoreWindowState(MainWindow& window, const WindowState& state);

/// Reads the last run's state into the window, and keeps the window's state when the program
/// quits. Call once, before the window is first shown.
void rememberWindowState(MainWindow& window);

}  // namespace quorvel::ui
