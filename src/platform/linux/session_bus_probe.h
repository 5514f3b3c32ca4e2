// Whether the session bus answers. A bus that takes connections and then never answers (its
// daemon stopped or swapped out) would hold every first call to it for the library's 25 s
// default, Qt's own connection on the UI thread included; start-up asks this probe first.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace quorvel {

/// Connects to the session bus (the process's shared GDBus connection, which later callers reuse)
/// on a thread of its own, from construction on.
class SessionBusProbe {
  public:
    enum class Bus {
        Answers,  ///< connected: the bus said hello
        Missing,  ///< no bus address, or nothing listening there
        Silent,   ///< connected, but no answer within the time asked for
    };

    SessionBusProbe();
    /// Stops a connection attempt still waiting, and waits for the thread.
    ~SessionBusProbe();
    SessionBusProbe(const SessionBusProbe&) = delete;
    SessionBusProbe& operator=(const SessionBusProbe&) = delete;

    /// What the bus did, waiting at most `limit` for it (the first call decides; later calls give
    /// the same answer at once).
    Bus verdict(std::chrono::milliseconds limit);

  private:
    struct Attempt;
    std::shared_ptr<Attempt> attempt_;
    std::future<Bus> answer_;
    std::optional<Bus> verdict_;
    std::thread thread_;
};

}  // namespace quorvel
