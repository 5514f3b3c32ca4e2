// The deferred save: conversations are written some time after the last reply anywhere in the
// program, and whatever is still unsaved is written when the program quits.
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

inline constexpr std::chrono::milliseconds IDLE_SAVE_DELAY{10'000};

/// Collects the conversations that changed and saves all of them once `delay` has passed
/// without a newer request. A request for any conversation restarts the wait for all of them.
/// A save that fails keeps its conversation pending for the next round.
class IdleSaver {
  public:
    explicit IdleSaver(std::chrono::milliseconds delay = IDLE_SAVE_DELAY);
    /// Stops waiting; saves nothing (call flush first).
    ~IdleSaver();
    IdleSaver(const IdleSaver&) = delete;
    IdleSaver& operator=(const IdleSaver&) = delete;

    /// Marks the conversation as changed and restarts the wait. Call without the state lock.
    void schedule(const SharedState& state, std::string id);

    /// Saves every pending conversation now. Call without the state lock.
    void flush();

  private:
    void run();
    void save(const SharedState& state, std::vector<std::string> ids, const char* reason);

    const std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> pending_;  // ids, each once, in request order
    SharedState state_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool stopping_ = false;
    std::thread worker_;  // last: started once everything above exists
};

/// The program's saver: marks the conversation changed and saves it after IDLE_SAVE_DELAY.
void schedule_idle_save(const SharedState& state, std::string id);

/// Saves whatever the program's saver still holds; for quitting.
void flush_unsaved();

}  // namespace quorvel
