#include "ui/app/quit_signals.h"

#include <QSocketNotifier>

#include "core/log.h"
#include "ui/app/quit.h"
#include "ui/bridge/gui_thread.h"

namespace quorvel::ui {

void quitOnSignals(SignalPipe& pipe, QObject* context) {
    assertInGuiThread();
    if (pipe.read_fd() < 0) return;
    auto* notifier = new QSocketNotifier(pipe.read_fd(), QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [&pipe] {
        bool caught = false;
        while (const auto signo = pipe.take()) {
            log_err("[MACOS] Received {}, quitting", signal_name(*signo));
            caught = true;
        }
        if (caught) quitApplication();
    });
}

}  // namespace quorvel::ui
