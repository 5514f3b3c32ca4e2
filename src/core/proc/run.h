// Starting other programs and waiting for them: found on the search path, no shell, bounded
// in time. A program is done when it exits, even if something it started lives on with its
// standard output (a mail client started by an opener, a helper left in the background).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"

namespace quorvel {

struct ProgramResult {
    int exit_status = -1;  ///< -1 when it did not exit normally
    std::string output;    ///< what it wrote to standard output
};

/// Runs `args[0]` (looked up on PATH) with the arguments, standard input, output and error on
/// /dev/null, and waits for it to exit. Returns its exit status (-1 when it did not exit
/// normally). Fails when the program cannot be started; a program still running after
/// `limit` is killed and reported as a failure.
Result<int> run_program(const std::vector<std::string>& args, std::chrono::milliseconds limit);

/// The same with standard output captured: what the program wrote until it exited (and what
/// was still in the pipe then). Standard error is discarded.
Result<ProgramResult> run_program_captured(const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit);

}  // namespace quorvel
