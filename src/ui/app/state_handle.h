// The process-wide handle through which the menu actions reach the application state: menu
// callbacks carry no context of their own.
#pragma once

#include <mutex>

#include "core/state/app_state.h"

namespace quorvel::ui {

/// An optional SharedState behind its own mutex; empty until start-up fills it.
class StateHandle {
  public:
    /// Puts a reference to `state` in the handle, releasing the one held before.
    void set(SharedState state);
    /// Empties the handle.
    void clear();
    /// Runs `f(const SharedState&)` with the handle locked and returns true; returns false
    /// without calling `f` when the handle is empty.
    template <class F>
    bool with(F&& f) const {
        std::lock_guard lock(mutex_);
        if (!state_) return false;
        f(state_);
        return true;
    }

  private:
    mutable std::mutex mutex_;
    SharedState state_;
};

/// The state of the running application, filled after a successful login.
extern StateHandle APP_STATE_HANDLE;

}  // namespace quorvel::ui
