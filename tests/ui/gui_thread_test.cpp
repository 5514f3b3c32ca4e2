/*
 * Checks isGuiThread answers true on the test's thread and false on a worker thread.
 */
#include "ui/bridge/gui_thread.h"

#include <gtest/gtest.h>

#include <thread>

TEST(GuiThread, TellsTheUiThreadFromAWorker) {
    EXPECT_TRUE(quorvel::ui::isGuiThread());
    bool on_worker = true;
    std::thread([&] { on_worker = quorvel::ui::isGuiThread(); }).join();
    EXPECT_FALSE(on_worker);
}
