// Blocking calls (keyring, calendar service) off the UI thread, with the result delivered back
// on it.
#pragma once

#include <QEventLoop>
#include <QFutureWatcher>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

#include "ui/bridge/gui_thread.h"

namespace quorvel::ui {

/// Runs `work()` on a worker thread, then `deliver(result)` on the UI thread, but only while
/// `receiver` still exists: the delivery belongs to the receiver and dies with it. `work` must
/// not touch widgets and must only capture what outlives it. Call on the UI thread.
///
/// Example:
///   runOnWorker(this, [&store, key] { return save_api_key(store, key); },
///               [this](auto error) { showResult(error); });
template <class Work, class Deliver>
void runOnWorker(QObject* receiver, Work work, Deliver deliver) {
    assertInGuiThread();
    using R = std::invoke_result_t<Work&>;
    auto* watcher = new QFutureWatcher<R>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, deliver = std::move(deliver)]() mutable {
                         watcher->deleteLater();
                         if constexpr (std::is_void_v<R>)
                             deliver();
                         else
                             deliver(watcher->future().takeResult());
                     });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

/// Runs `work()` on a worker thread and returns its result, running the UI thread's event loop
/// meanwhile: for a step that must wait before it can go on (the key lookup before any window
/// exists), without freezing the windows and D-Bus callers of the program. Returns only once
/// `work` has ended, even when the application is asked to quit meanwhile, so `work` may
/// capture what the caller holds. Call on the UI thread.
template <class Work>
std::invoke_result_t<Work&> waitForWorker(Work work) {
    assertInGuiThread();
    using R = std::invoke_result_t<Work&>;
    QFutureWatcher<R> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QFuture<R> future = QtConcurrent::run(std::move(work));
    watcher.setFuture(future);
    while (!watcher.isFinished()) {
        // -1: the application is quitting and runs no event loop any more; just wait.
        if (loop.exec() == -1) {
            future.waitForFinished();
            break;
        }
    }
    return future.takeResult();
}

}  // namespace quorvel::ui
