/*
 * Scans the arguments in order and does one of three things: answers an informational option and
 * returns, rejects an unknown option, or calls start_up.
 */
#include "core/entry/options.h"

#include <fmt/format.h>

#include "core/log.h"

namespace quorvel {
namespace {

constexpr std::string_view DEBUG_BANNER =
    "[DEBUG] Debug mode enabled - tool communications will be logged to stdout\n";

constexpr std::string_view HELP_TEXT =
    "Quorvel Desktop - A native desktop client for Quorvel AI\n"
    "\n"
    "USAGE:\n"
    "    quorvel-desktop [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "    -d, --debug    Enable debug mode (log tool communications to stdout)\n"
    "    -h, --help     Print this help message\n"
    "    -V, --version  Print version information\n";

}  // namespace

int run_entry(std::span<const std::string_view> args, int out_fd, int err_fd,
              const std::function<int()>& start_up) {
    // Starts at 1 to skip the program path. The first option that returns wins: "-d -h" prints the
    // banner and the help, returns 0, and never starts up.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // This skip also guards arg.front() below, which needs a non-empty argument.
        if (arg.empty()) continue;
        if (arg == "-d" || arg == "--debug") {
            // Debug does not return, so the scan goes on and start-up still runs.
            write_text(out_fd, DEBUG_BANNER);
        } else if (arg == "-h" || arg == "--help") {
            write_text(out_fd, HELP_TEXT);
            return 0;
        } else if (arg == "-V" || arg == "--version") {
            write_text(out_fd, fmt::format("quorvel-desktop {}\n", APP_VERSION));
            return 0;
        } else if (arg.front() == '-') {
            // Both lines in one write so they stay together.
            write_text(
                err_fd,
                fmt::format("Unknown option: {}\nRun with --help for usage information\n", arg));
            // Arguments not starting with '-' are passed over silently.
            return 1;
        }
    }
    return start_up();
}

}  // namespace quorvel
