#include "core/state/idle_save.h"

#include <algorithm>

#include "core/log.h"
#include "core/state/store.h"

namespace quorvel {

IdleSaver::IdleSaver(std::chrono::milliseconds delay) : delay_(delay), worker_([this] { run(); }) {}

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
        deadline_ = std::chrono::steady_clock::now() + delay_;
    }
    wake_.notify_all();
}

void IdleSaver::flush() {
    std::unique_lock lock(mutex_);
    if (!state_ || pending_.empty()) return;
    auto state = state_;
    auto ids = std::exchange(pending_, {});
    deadline_.reset();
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
        lock.unlock();  // never hold our mutex while waiting for the state lock
        save(state, std::move(ids), "after idle timeout");
        lock.lock();
    }
}

void IdleSaver::save(const SharedState& state, std::vector<std::string> ids, const char* reason) {
    std::vector<std::string> failed;
    {
        std::shared_lock lock(state->mutex);
        for (const std::string& id : ids) {
            const Conversation* c = find_conversation(std::as_const(state->state), id);
            if (!c) continue;  // deleted meanwhile
            if (save_conversation(*c))
                log_err("[SAVE] Conversation {} saved {}", id, reason);
            else
                failed.push_back(id);
        }
    }
    if (failed.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& id : failed)
        if (std::find(pending_.begin(), pending_.end(), id) == pending_.end())
            pending_.push_back(std::move(id));
}

namespace {
IdleSaver& program_saver() {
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
