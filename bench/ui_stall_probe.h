// Measures how long the UI thread goes without running a 5 ms timer: the longest stall a user
// would feel while work runs. Beside it, the most processor time the UI thread used between two
// runs of the timer: the same wait without the time other processes took the processor (these
// machines are shared; on a quiet one the two agree).
#pragma once

#include <time.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace quorvel::bench {

class UiStallProbe {
  public:
    static constexpr int INTERVAL_MS = 5;

    UiStallProbe() {
        clock_.start();
        lastCpu_ = threadCpuMs();
        tick_.setInterval(INTERVAL_MS);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
            const double cpu = threadCpuMs();
            busiest_ = std::max(busiest_, cpu - lastCpu_);
            lastCpu_ = cpu;
        });
        tick_.start();
    }
    void stop() { tick_.stop(); }
    /// The longest wait beyond the timer's own interval, in ms.
    double longestStallMs() const { return static_cast<double>(longest_ - INTERVAL_MS); }
    /// The most processor time the UI thread used between two runs of the timer, in ms.
    double longestBusyMs() const { return busiest_; }
    /// Milliseconds since the probe started.
    qint64 elapsedMs() const { return clock_.elapsed(); }

  private:
    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }

    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    double lastCpu_ = 0;
    double busiest_ = 0;
};

}  // namespace quorvel::bench
