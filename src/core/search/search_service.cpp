/*
 * Runs searches on one worker thread. search() stores its query as the only pending one and raises
 * latest_. run() takes that query, refreshes the index and searches, and drops the results when a
 * newer generation or shutdown arrives in the meantime.
 */
#include "core/search/search_service.h"

namespace quorvel {

SearchService::SearchService(SharedState state, Deliver deliver, SearchOptions options)
    : state_(std::move(state)),
      deliver_(std::move(deliver)),
      options_(options),
      worker_([this] { run(); }) {}

SearchService::~SearchService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Set outside the lock, so a search already running sees it through its stale check and stops.
    stop_now_ = true;
    wake_.notify_one();
    worker_.join();
}

uint64_t SearchService::search(std::string query) {
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        pending_ = std::move(query);
        generation = ++latest_;
    }
    wake_.notify_one();
    return generation;
}

void SearchService::run() {
    for (;;) {
        std::string query;
        uint64_t generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
            if (stopping_) return;
            query = std::move(*pending_);
            pending_.reset();
            // Read under the same lock as the query, so this generation belongs to the query just
            // taken.
            generation = latest_.load();
        }
        const auto stale = [&] { return stop_now_.load() || latest_.load() != generation; };
        index_.refresh(state_);
        if (stale()) continue;
        std::optional<SearchResults> results = index_.search(state_, query, options_, stale);
        if (results && !stale()) deliver_(generation, std::move(*results));
    }
}

}  // namespace quorvel
