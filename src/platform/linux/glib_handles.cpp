#include "platform/linux/glib_handles.h"

namespace quorvel {

Deadline::Deadline(std::chrono::milliseconds limit)
    : limit_(limit), cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit_, [this] { return finished_; }))
            g_cancellable_cancel(cancellable_.get());
    });
}

Deadline::~Deadline() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    watchdog_.join();
}

}  // namespace quorvel
