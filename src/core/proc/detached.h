// Starting a program and not waiting for it: for openers whose lifetime is the user's business.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace quorvel {

/// Starts `args[0]` (looked up on PATH) with the arguments, standard input, output and error on
/// /dev/null, and returns at once. The child is reaped by a background thread, so it never
/// lingers as a zombie. Fails only when the program cannot be started.
Status start_detached(const std::vector<std::string>& args);

}  // namespace quorvel
