// Blocking work off the UI thread, delivered back only to a living receiver.
#include "ui/bridge/run_on_worker.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <latch>
#include <memory>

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

}  // namespace
}  // namespace quorvel::ui
