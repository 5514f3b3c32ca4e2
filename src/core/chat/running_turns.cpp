/*
 * Tracks running chat turns, each on a detached thread, under one mutex in a block shared with
 * those threads. start adds an entry with a serial and a stop source, and its thread runs the turn
 * and then calls finish. finish removes the entry, wakes waiters and tells the listener. stop and
 * stop_all_and_wait signal the entries' stop sources; stop_all_and_wait also closes the registry
 * and waits for the list to empty.
 */
#include "core/chat/running_turns.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.h"

namespace quorvel {

// Owned jointly by the registry and its threads, so either may end first.
struct RunningTurns::Shared {
    struct Entry {
        // Unique per accepted start; finish looks entries up by it rather than by conversation id.
        uint64_t serial;
        std::string conversation_id;
        std::stop_source source;
    };

    std::mutex mutex;
    std::condition_variable ended;
    std::vector<Entry> running;
    uint64_t next_serial = 0;
    // Only stop_all_and_wait sets it, and nothing clears it, so start is refused from then on.
    bool closed = false;
    std::function<void(const std::string&)> listener;

    void finish(uint64_t serial) {
        std::lock_guard lock(mutex);
        const auto it = std::find_if(running.begin(), running.end(),
                                     [&](const Entry& e) { return e.serial == serial; });
        if (it == running.end()) return;
        // Moved out before the erase so the listener can still be given the id.
        const std::string id = std::move(it->conversation_id);
        running.erase(it);
        // Wakes stop_all_and_wait, whose predicate rechecks running.empty() once it holds the
        // mutex again.
        ended.notify_all();
        if (listener) listener(id);
    }
};

RunningTurns::RunningTurns() : shared_(std::make_shared<Shared>()) {}

RunningTurns::~RunningTurns() = default;

bool RunningTurns::start(const SharedState& state, std::string conversation_id, TurnStart what,
                         TurnServices services) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->closed) return false;
    for (const Shared::Entry& e : shared_->running)
        if (e.conversation_id == conversation_id) {
            log_err("[API] A turn of conversation {} is still running; nothing sent",
                    conversation_id);
            return false;
        }
    const uint64_t serial = shared_->next_serial++;
    std::stop_source source;
    // Added before the thread starts and under the lock, so a second start is refused at once and
    // finish always finds the entry.
    shared_->running.push_back({serial, conversation_id, source});
    try {
        // The lambda holds its own pointer to the shared block, so the block outlives the registry
        // while the thread runs; its stop token comes from the entry's source, so stop() reaches
        // it.
        std::thread([shared = shared_, serial, stop = source.get_token(), state,
                     id = conversation_id, what = std::move(what),
                     services = std::move(services)]() mutable {
            {
                // The turn's own values end with it, before it counts as ended: a program that
                // quits once every turn has ended never races their destruction.
                const SharedState turn_state = std::move(state);
                TurnServices turn_services = std::move(services);
                run_chat_turn(turn_state, id, std::move(what), stop, turn_services);
            }
            // finish takes the mutex, so a turn that ends before start returns waits for start's
            // lock, and the listener hears the start before the end.
            shared->finish(serial);
        }).detach();
    } catch (const std::system_error& e) {
        log_err("[API] Cannot start a chat thread: {}", e.what());
        // Without a thread, the entry just added would never be removed, and stop_all_and_wait
        // would always time out.
        std::abort();
    }
    if (shared_->listener) shared_->listener(conversation_id);
    return true;
}

bool RunningTurns::start(const SharedState& state, std::string conversation_id, std::string text,
                         TurnServices services) {
    return start(state, std::move(conversation_id), TurnStart::send(std::move(text)),
                 std::move(services));
}

void RunningTurns::set_listener(std::function<void(const std::string&)> changed) {
    std::lock_guard lock(shared_->mutex);
    shared_->listener = std::move(changed);
}

bool RunningTurns::is_running(const std::string& conversation_id) const {
    std::lock_guard lock(shared_->mutex);
    return std::any_of(
        shared_->running.begin(), shared_->running.end(),
        [&](const Shared::Entry& e) { return e.conversation_id == conversation_id; });
}

void RunningTurns::stop(const std::string& conversation_id) {
    std::lock_guard lock(shared_->mutex);
    for (Shared::Entry& e : shared_->running)
        if (e.conversation_id == conversation_id) e.source.request_stop();
}

bool RunningTurns::stop_all_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    for (Shared::Entry& e : shared_->running) e.source.request_stop();
    // The predicate guards against spurious wakeups; the result is false if entries remain when
    // limit passes, and those turns keep running on their own copy of the shared block.
    return shared_->ended.wait_for(lock, limit, [&] { return shared_->running.empty(); });
}

}  // namespace quorvel
