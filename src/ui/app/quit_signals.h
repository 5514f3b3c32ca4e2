// Quitting on a signal: SIGTERM (the session ends, a service manager stops us), SIGINT (Ctrl+C
// in a terminal) and SIGHUP (the terminal closed) run the same quit sequence as the Quit menu
// item, from the UI thread's event loop, so nothing unsaved is lost and the status is 0.
#pragma once

#include <QObject>

#include "platform/linux/signal_pipe.h"

namespace quorvel::ui {

/// Runs quitApplication() when `pipe` catches a signal, on the UI thread, in whichever event
/// loop runs then (a modal dialog's included, which ends as if cancelled). Signals caught
/// before this call are acted on in the next event loop. The watch belongs to `context`.
/// Call on the UI thread once the application object exists.
void quitOnSignals(SignalPipe& pipe, QObject* context);

}  // namespace quorvel::ui
