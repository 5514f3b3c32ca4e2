#include "platform/linux/glib_handles.h"

namespace quorvel {

Deadline::Deadline(std::chrono::milliseconds limit)
    : limit_(limit),
      cancellable_(g_cancellable_new()),
      end_(std::chrono::steady_clock::now() + limit) {
    watchdog_ = std::thread([this] { watch(); });
}

Deadline::~Deadline() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
}

void Deadline::pause() {
    {
        std::lock_guard lock(mutex_);
        ++pauses_;
    }
    changed_.notify_all();
}

void Deadline::resume() {
    {
        std::lock_guard lock(mutex_);
        if (pauses_ > 0 && --pauses_ == 0) end_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_all();
}

void Deadline::watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (finished_) return;
        if (pauses_ > 0) {
            changed_.wait(lock);
            continue;
        }
        const auto end = end_;
        if (changed_.wait_until(lock, end, [&] { return finished_ || pauses_ > 0 || end_ != end; }))
            continue;
        break;
    }
    lock.unlock();
    // Cancellation handlers run here; none of them may wait for this deadline.
    g_cancellable_cancel(cancellable_.get());
}

}  // namespace quorvel
