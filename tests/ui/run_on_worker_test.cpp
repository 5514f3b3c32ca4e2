// Blocking work off the UI thread, delivered back only to a living receiver.
#include "ui/bridge/run_on_worker.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include "ui/bridge/gui_thread.h"

namespace quorvel::ui {
namespace {

TEST(RunOnWorker, WorksOffTheUiThreadAndDeliversOnIt) {
    QObject receiver;
    std::atomic<bool> worked_on_ui{true};
    bool delivered_on_ui = false;
    std::optional<std::string> got;
    runOnWorker(
        &receiver,
        [&] {
            worked_on_ui = isGuiThread();
            return std::string("result");
        },
        [&](std::string value) {
            delivered_on_ui = isGuiThread();
            got = std::move(value);
        });
    EXPECT_FALSE(got.has_value()) << "never delivered before the caller returns to the loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 10000));
    EXPECT_EQ(got, "result");
    EXPECT_FALSE(worked_on_ui.load());
    EXPECT_TRUE(delivered_on_ui);
}

TEST(RunOnWorker, DropsTheResultWhenTheReceiverIsGone) {
    auto receiver = std::make_unique<QObject>();
    std::latch release(1);
    bool delivered = false;
    runOnWorker(
        receiver.get(),
        [&] {
            release.wait();
            return 42;
        },
        [&](int) { delivered = true; });
    receiver.reset();
    release.count_down();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_FALSE(delivered);
}

// A step that must wait for its work still runs the UI thread's events meanwhile: the work is
// only let go by a timer of the UI thread.
TEST(WaitForWorker, RunsTheUiThreadsEventsUntilTheWorkEnds) {
    std::atomic<bool> released{false};
    std::atomic<bool> worked_on_ui{true};
    QTimer::singleShot(50, [&] { released = true; });
    const int result = waitForWorker([&] {
        worked_on_ui = isGuiThread();
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(worked_on_ui.load());
}

}  // namespace
}  // namespace quorvel::ui
