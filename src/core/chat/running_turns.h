// The chat turns in progress: each runs on its own detached thread and can be stopped, one
// conversation at a time or all at once when the program quits. A conversation has at most one
// turn running: two would interleave their requests, their progress and their stored replies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/chat/turn.h"
#include "core/chat/turn_start.h"

namespace quorvel {

/// Starts turns and keeps track of them until they end. Safe to use from any thread. The
/// registry may be destroyed while turns still run (they keep what they need); the view and
/// notifier of their services must outlive them.
class RunningTurns {
  public:
    RunningTurns();
    ~RunningTurns();
    RunningTurns(const RunningTurns&) = delete;
    RunningTurns& operator=(const RunningTurns&) = delete;

    /// Runs run_chat_turn for the conversation on a new detached thread, with a stop token of
    /// its own. Returns false, starting nothing, while a turn of this conversation runs and
    /// once stop_all_and_wait has been called.
    bool start(const SharedState& state, std::string conversation_id, TurnStart what,
               TurnServices services);
    /// start() of a turn that sends `text`.
    bool start(const SharedState& state, std::string conversation_id, std::string text,
               TurnServices services);

    /// Calls `changed(conversation_id)` each time a turn starts or ends, on the thread that
    /// starts or ends it, with the registry locked: it must be quick and must not call the
    /// registry. Replaces the listener before; nullptr removes it, and once that call returns,
    /// the old listener is not called again.
    void set_listener(std::function<void(const std::string& conversation_id)> changed);

    /// Whether a turn of this conversation is still running.
    bool is_running(const std::string& conversation_id) const;

    /// Asks every running turn of this conversation to stop; does not wait.
    void stop(const std::string& conversation_id);

    /// Refuses new turns, asks every running turn to stop and waits until all have ended or
    /// `limit` has passed. Returns whether all ended.
    bool stop_all_and_wait(std::chrono::milliseconds limit);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvel
