/*
 * One worker thread sleeps on a condition variable until schedule sets a deadline. When the
 * deadline passes, the worker takes the pending ids and saves each of them with the saver's mutex
 * released. flush does the same at once from the caller's thread. Ids whose save fails go back
 * into the pending list. A single function-local saver serves the whole program.
 */
#include "core/state/idle_save.h"

#include <algorithm>

#include "core/log.h"
#include "core/state/store.h"

namespace quorvel {

IdleSaver::IdleSaver(std::chrono::milliseconds delay, std::chrono::milliseconds max_wait)
    : delay_(delay), max_wait_(max_wait), worker_([this] { run(); }) {}

IdleSaver::~IdleSaver() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void IdleSaver::schedule(const SharedState& state, std::string id) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        if (std::find(pending_.begin(), pending_.end(), id) == pending_.end())
            pending_.push_back(std::move(id));
        const auto now = std::chrono::steady_clock::now();
        if (!first_change_) first_change_ = now;
        // With a 10 s delay and a 10 s bound, a first request at t=0 gives a deadline of 10 s. A
        // request at t=4 gives min(14, 10) = 10 s, so later requests never push a round past its
        // bound.
        deadline_ = std::min(now + delay_, *first_change_ + max_wait_);
    }
    wake_.notify_all();
}

void IdleSaver::flush() {
    std::unique_lock lock(mutex_);
    if (!state_ || pending_.empty()) return;
    auto state = state_;
    auto ids = std::exchange(pending_, {});
    deadline_.reset();
    first_change_.reset();
    lock.unlock();
    save(state, std::move(ids), "before quitting");
}

void IdleSaver::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!deadline_) {
            wake_.wait(lock);
            continue;
        }
        const auto deadline = *deadline_;
        wake_.wait_until(lock, deadline);
        // A newer request may have moved the deadline while we waited.
        if (stopping_ || !deadline_ || std::chrono::steady_clock::now() < *deadline_) continue;
        auto state = state_;
        auto ids = std::exchange(pending_, {});
        deadline_.reset();
        first_change_.reset();
        lock.unlock();  // never hold our mutex while waiting for the state lock
        save(state, std::move(ids), "after idle timeout");
        lock.lock();
    }
}

void IdleSaver::save(const SharedState& state, std::vector<std::string> ids, const char* reason) {
    std::vector<std::string> failed;
    for (std::string& id : ids) {
        const Result<bool> saved = save_conversation(state, id);
        if (!saved)
            failed.push_back(std::move(id));
        else if (*saved)  // else deleted meanwhile
            log_err("[SAVE] Conversation {} saved {}", id, reason);
    }
    if (failed.empty()) return;
    // Failed ids rejoin the pending list without a new deadline, so run keeps waiting until the
    // next schedule or flush.
    std::lock_guard lock(mutex_);
    for (auto& id : failed)
        if (std::find(pending_.begin(), pending_.end(), id) == pending_.end())
            pending_.push_back(std::move(id));
}

namespace {
IdleSaver& program_saver() {
    // Built on first use, which is thread-safe for a function-local static. Its destructor runs at
    // exit and joins the worker without saving, so flush_unsaved must come first.
    static IdleSaver saver;
    return saver;
}
}  // namespace

void schedule_idle_save(const SharedState& state, std::string id) {
    program_saver().schedule(state, std::move(id));
}

void flush_unsaved() {
    program_saver().flush();
}

}  // namespace quorvel
