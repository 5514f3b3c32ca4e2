// A bound on how many lines one source may write to the log: a tool server that floods its
// error output or sends garbage by the megabyte must not flood the program's log too.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace quorvel::mcp {

/// Lets `burst` lines through at once and then `per_second` lines a second; counts the rest.
class LogBudget {
  public:
    explicit LogBudget(double burst = 50, double per_second = 5)
        : burst_(burst), rate_(per_second), tokens_(burst) {}

    /// Whether one more line may be written now. When lines were held back since the last
    /// line let through, `held_back` says how many (for a "... lines not shown" note).
    bool take(size_t& held_back) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        tokens_ =
            std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
        last_ = now;
        if (tokens_ < 1) {
            ++dropped_;
            return false;
        }
        tokens_ -= 1;
        held_back = dropped_;
        dropped_ = 0;
        return true;
    }

  private:
    std::mutex mutex_;
    double burst_;
    double rate_;
    double tokens_;
    size_t dropped_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

/// Writes "[MCP] {server}: {text}" to the log when the budget allows it, the text made safe
/// for one log line (invalid UTF-8 and control characters replaced, cut at 2 KiB).
void log_limited(LogBudget& budget, std::string_view server, std::string_view text);

/// Writes "[MCP] {server}: {text}" to the log, the text made safe the same way.
void log_line(std::string_view server, std::string_view text);

}  // namespace quorvel::mcp
