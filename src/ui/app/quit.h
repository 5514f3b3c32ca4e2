// Quitting the running application: one sequence for every way out (closing the main window,
// the menu's Quit, Clear API Key).
#pragma once

#include <functional>

namespace quorvel::ui {

/// Adds a step that runs once when quitting begins (stopping chat turns, writing unsaved
/// conversations), after the steps added before it. Call on the UI thread.
void addQuitStep(std::function<void()> step);

/// True once quitting has begun; late updates from workers are dropped then.
bool isQuitting();

/// Runs the quit steps once, then ends the event loop with status 0. Later calls do nothing.
/// Call on the UI thread.
void quitApplication();

}  // namespace quorvel::ui
