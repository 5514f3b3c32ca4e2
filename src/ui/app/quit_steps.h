// The program's own quit steps: what must happen before the process ends.
#pragma once

#include <chrono>

#include "core/chat/running_turns.h"

namespace quorvel::ui {

/// How long quitting waits for running chat turns to stop.
inline constexpr std::chrono::milliseconds QUIT_TURN_WAIT{2000};

/// Adds the steps that stop every running turn (waiting at most QUIT_TURN_WAIT), write every
/// unsaved conversation and then stop the tool servers. `turns` must outlive the event loop. Call
/// on the UI thread.
void addProgramQuitSteps(RunningTurns& turns);

}  // namespace quorvel::ui
