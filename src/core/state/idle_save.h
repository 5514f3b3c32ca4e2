// The deferred save: conversations are written some time after the last change anywhere in the
// program, but never later than a bound after the first unsaved one, and whatever is still
// unsaved is written when the program quits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/state/app_state.h"

namespace quorvel {

/// The quiet time after the last change before the changed conversations are written.
inline constexpr std::chrono::milliseconds IDLE_SAVE_DELAY{10'000};
/// The longest a change waits to be written, however busy the program keeps: a user who chats
/// without pause is written too.
inline constexpr std::chrono::milliseconds IDLE_SAVE_MAX_WAIT{10'000};

/// Collects the conversations that changed and saves all of them once `delay` has passed
/// without a newer request, or once `max_wait` has passed since the first request of the round,
/// whichever comes first. A request for any conversation restarts the quiet time for all of
/// them. A save that fails keeps its conversation pending for the next round.
class IdleSaver {
  public:
    explicit IdleSaver(std::chrono::milliseconds delay = IDLE_SAVE_DELAY,
                       std::chrono::milliseconds max_wait = IDLE_SAVE_MAX_WAIT);
    /// Stops waiting; saves nothing (call flush first).
    ~IdleSaver();
    IdleSaver(const IdleSaver&) = delete;
    IdleSaver& operator=(const IdleSaver&) = delete;

    /// Marks the conversation as changed and restarts the quiet time. Call without the state lock.
    void schedule(const SharedState& state, std::string id);

    /// Saves every pending conversation now. Call without the state lock.
    void flush();

  private:
    void run();
    void save(const SharedState& state, std::vector<std::string> ids, const char* reason);

    const std::chrono::milliseconds delay_;
    const std::chrono::milliseconds max_wait_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;  // ids, each once, in request order
    SharedState state_;
    std::optional<std::chrono::steady_clock::time_point> first_change_;  // of this round
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool stopping_ = false;
    std::thread worker_;  // last: started once everything above exists
};

/// The program's saver: marks the conversation changed; it is saved after IDLE_SAVE_DELAY of
/// quiet, at the latest IDLE_SAVE_MAX_WAIT after the first unsaved change.
void schedule_idle_save(const SharedState& state, std::string id);

/// Saves whatever the program's saver still holds; for quitting.
void flush_unsaved();

}  // namespace quorvel
