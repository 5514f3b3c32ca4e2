// Measures how long the UI thread goes without running a 5 ms timer: the longest stall a user
// would feel while work runs.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace quorvel::bench {

class UiStallProbe {
  public:
    static constexpr int INTERVAL_MS = 5;

    UiStallProbe() {
        clock_.start();
        tick_.setInterval(INTERVAL_MS);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        tick_.start();
    }
    void stop() { tick_.stop(); }
    /// The longest wait beyond the timer's own interval, in ms.
    double longestStallMs() const { return static_cast<double>(longest_ - INTERVAL_MS); }
    /// Milliseconds since the probe started.
    qint64 elapsedMs() const { return clock_.elapsed(); }

  private:
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

}  // namespace quorvel::bench
