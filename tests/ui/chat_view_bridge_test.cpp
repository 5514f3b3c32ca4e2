// The bridge from a turn's worker thread to the pages: order, routing by conversation, pieces
// gathered per frame, and nothing after quitting has begun.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <map>
#include <thread>

#include "ui/app/quit.h"
#include "ui/bridge/QtChatView.h"
#include "ui/chat/ConversationPage.h"
#include "ui/view/ConversationView.h"

namespace quorvel::ui {
namespace {

// Owns two shown pages, "a" and "b", and counts every lookup the bridge makes.
struct Pages {
    Pages() {
        for (const char* id : {"a", "b"}) {
            auto page = std::make_unique<ConversationPage>(id);
            page->resize(800, 600);
            page->show();
            pages[id] = std::move(page);
        }
    }
    // The lambda captures this, so Pages must outlive the QtChatView holding it; an unknown id
    // such as "gone" yields nullptr.
    QtChatView::PageLookup lookup() {
        return [this](const std::string& id) -> ConversationPage* {
            ++lookups;
            auto it = pages.find(id);
            return it == pages.end() ? nullptr : it->second.get();
        };
    }
    std::map<std::string, std::unique_ptr<ConversationPage>> pages;
    int lookups = 0;
};

// A page with no messages gives last = -1 and so an empty string; otherwise "sender: text".
QString lastText(ConversationPage& page) {
    ConversationView* view = page.view();
    const int last = view->messageCount() - 1;
    return last < 0 ? QString() : view->messageSender(last) + ": " + view->messageText(last);
}

TEST(QtChatViewTest, AppliesAWorkersCallsInOrderToTheirOwnPages) {
    Pages p;
    QtChatView view(p.lookup());
    constexpr int PIECES = 100'000;
    std::thread worker([&] {
        view.show_indicator("a", "Thinking...");
        view.show_indicator("b", "Thinking...");
        // Odd i goes to "a" and even i to "b", so each page gets 50,000 pieces that alternate at
        // every call.
        for (int i = 0; i < PIECES; ++i) view.append_answer_text(i % 2 ? "a" : "b", "x");
        view.replace_indicator_if_shown("a", "Executing tools...");
        view.append_answer_text("a", "after tools");
        // No page has the id "gone"; the calls after it must still reach "b".
        view.add_bubble("gone", "Quorvel", "for a closed tab", false);
        view.remove_indicator("b");
        view.add_bubble("b", "Quorvel", "done", false);
    });
    const auto start = std::chrono::steady_clock::now();
    worker.join();
    ConversationPage& a = *p.pages["a"];
    ConversationPage& b = *p.pages["b"];
    // Waits on b's state first because the worker's last two calls were for "b".
    QTRY_VERIFY_WITH_TIMEOUT(!b.view()->hasProgress() && b.view()->messageCount() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(a.view()->hasLiveText(), 2000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ(lastText(b), "Quorvel: done");
    EXPECT_EQ(a.view()->progressLabel(), "Executing tools...");
    // Only the text sent after the indicator was replaced is expected as the live text.
    EXPECT_EQ(a.view()->liveText(), "after tools");
    // Alternating pieces travel in a few bundles, not one UI call each.
    EXPECT_LT(p.lookups, PIECES / 10);
}

TEST(QtChatViewTest, PiecesArriveWhileTheWorkerIsStillSending) {
    Pages p;
    QtChatView view(p.lookup());
    ConversationPage& a = *p.pages["a"];
    view.show_indicator("a", "Thinking...");
    std::atomic<bool> seenLive{false};
    std::thread worker([&] {
        // Stops after at most 200 pieces, about one second at 5 ms each, or once live text has
        // been seen.
        for (int i = 0; i < 200 && !seenLive; ++i) {
            view.append_answer_text("a", "word ");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Waited for without returning early, so the worker is always joined.
    const bool shown = QTest::qWaitFor([&] { return a.view()->hasLiveText(); }, 30000);
    // Set before the join so the worker's loop ends instead of running its full count.
    seenLive = true;
    worker.join();
    EXPECT_TRUE(shown);
}

TEST(QtChatViewTest, DropsEverythingOnceQuittingHasBegun) {
    Pages p;
    QtChatView view(p.lookup());
    ConversationPage& a = *p.pages["a"];
    // Joined at once; the check below confirms this call reached the page before quitting starts.
    std::thread([&] { view.show_indicator("a", "Thinking..."); }).join();
    QTRY_VERIFY(a.view()->hasProgress());
    quitApplication();
    std::thread([&] {
        view.remove_indicator("a");
        view.add_bubble("a", "Quorvel", "late", false);
    }).join();
    // Gives any queued delivery 100 ms to arrive, so its absence shows the calls were dropped.
    QTest::qWait(100);
    EXPECT_TRUE(a.view()->hasProgress());
    EXPECT_EQ(a.view()->messageCount(), 0);
}

}  // namespace
}  // namespace quorvel::ui
