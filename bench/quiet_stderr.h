// Silences standard error while it lives: keeps per-item log lines out of timings.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace quorvel::bench {

struct QuietStderr {
    int saved = dup(2);
    QuietStderr() {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved, 2);
        close(saved);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

}  // namespace quorvel::bench
