// Starting other programs: found on the search path, no shell, bounded in time.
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

/// Runs `args[0]` (looked up on PATH) with the arguments, standard input from /dev/null,
/// standard error discarded; captures standard output. Fails when the program cannot be
/// started; a program still running after `limit` is killed and reported as a failure.
Result<ProgramResult> run_program_captured(const std::vector<std::string>& args,
                                           std::chrono::milliseconds limit);

}  // namespace quorvel
