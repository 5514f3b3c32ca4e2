// Runs a program to completion and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace quorvel::test {

struct ProgramRun {
    int status = -1;  ///< exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

/// Runs `path` with `args` (args[0] is the program name it sees), stdin from /dev/null.
ProgramRun run_program(const std::string& path, const std::vector<std::string>& args);

}  // namespace quorvel::test
