// Searching on a worker thread while the user types: each query gets a generation number; a
// newer query stops the older one, whose results are never delivered.
//
// Example (UI side):
//   SearchService service(state, [this](uint64_t generation, SearchResults results) {
//       postToUi([=] { if (generation == latest_) show(results); });
//   });
//   latest_ = service.search("cafe");
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/search/search_index.h"

namespace quorvel {

/// One worker thread that keeps a SearchIndex and runs the latest query on it.
class SearchService {
  public:
    /// Called on the worker thread with the results of the query of that generation.
    using Deliver = std::function<void(uint64_t generation, SearchResults results)>;

    /// Starts the worker; nothing is indexed before the first search.
    SearchService(SharedState state, Deliver deliver, SearchOptions options = {});
    /// Stops the running search and joins the worker; nothing is delivered afterwards.
    ~SearchService();
    SearchService(const SearchService&) = delete;
    SearchService& operator=(const SearchService&) = delete;

    /// Queues `query` and returns its generation (counting from 1). Never waits for a search:
    /// an older query that has not started is dropped, one that runs stops soon. The index is
    /// refreshed from the state first, so an empty query serves to warm it up (its results are
    /// empty).
    uint64_t search(std::string query);

    /// The generation of the latest query.
    uint64_t latest() const { return latest_.load(); }

  private:
    void run();

    SharedState state_;
    Deliver deliver_;
    SearchOptions options_;
    SearchIndex index_;  // the worker's alone
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::string> pending_;
    bool stopping_ = false;
    std::atomic<uint64_t> latest_{0};
    std::atomic<bool> stop_now_{false};
    std::thread worker_;  // last: starts once everything above exists
};

}  // namespace quorvel
