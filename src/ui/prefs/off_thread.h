// A minimal way to run one blocking call off the UI thread and hand its result back.
// Kept private to the Preferences window; a shared helper can replace it one for one.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <thread>
#include <utility>

namespace quorvel::ui::prefs_detail {

/// Runs `work()` on a new detached thread, then `deliver(result)` on the UI thread, but only
/// if `receiver` still exists by then. The application object must outlive the call.
template <class Work, class Deliver>
void runOffUiThread(QObject* receiver, Work work, Deliver deliver) {
    // The guard is only moved, never copied, off the UI thread, and tested on it.
    std::thread([guard = QPointer<QObject>(receiver), work = std::move(work),
                 deliver = std::move(deliver)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), deliver = std::move(deliver),
             result = std::move(result)]() mutable {
                if (guard) deliver(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace quorvel::ui::prefs_detail
