#include "ui/app/state_handle.h"

namespace quorvel::ui {

StateHandle APP_STATE_HANDLE;

void StateHandle::set(SharedState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

void StateHandle::clear() {
    std::lock_guard lock(mutex_);
    state_.reset();
}

}  // namespace quorvel::ui
