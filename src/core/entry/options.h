// The command-line scan of the program entry: answers --help, --version and --debug itself,
// refuses unknown options, and otherwise hands over to start-up.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view APP_VERSION = "0.1.0";

/// Scans `args` (args[0], the program path, is never examined) and either answers an
/// informational option, reports an unknown one, or calls `start_up` once and returns its
/// result. `out_fd`/`err_fd` are where standard output and standard error go.
///
/// Example: `return run_entry(args, 1, 2, [] { return start_application(); });`
int run_entry(std::span<const std::string_view> args, int out_fd, int err_fd,
              const std::function<int()>& start_up);

}  // namespace quorvel
