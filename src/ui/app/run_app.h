// Start-up of the desktop application, from the options scan to the end of the event loop.
#pragma once

namespace quorvel::ui {

/// Creates the application (its only argument is `program_path`), claims the one-instance place,
/// loads the state, runs the login gate, opens the main window and runs the event loop. Returns
/// the exit status: 0 when the loop ends or when another instance runs (it was asked to show
/// its window), 1 when the user left the login dialog without a key.
int run_app(const char* program_path);

}  // namespace quorvel::ui
