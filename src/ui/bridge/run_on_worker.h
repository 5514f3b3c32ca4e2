// Blocking calls (keyring, calendar service) off the UI thread, with the result delivered back
// on it.
#pragma once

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

}  // namespace quorvel::ui
