/*
 * Prints a trace line to stderr with the milliseconds since the monotonic-clock nanosecond start
 * in QUORVEL_T0 and the resident memory from /proc/self/statm, and prints nothing when that
 * variable is unset.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
inline void tmp_mark(const char* what) {
    /* Both statics are set on the first call, so later changes to the environment are not seen. */
    static const char* t0s = std::getenv("QUORVEL_T0");
    if (!t0s) return;
    static long long t0 = std::atoll(t0s);
    timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts);
    long long now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    char status[4096]; long rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) { long a; if (std::fscanf(f, "%ld %ld", &a, &rss) != 2) rss = 0; std::fclose(f); }
    std::fprintf(stderr, "TRACE %7.1f ms %6.1f MiB %s\n", (now - t0) / 1e6, rss * 4096 / 1048576.0, what);
    (void)status;
}
