// A turn's answer pieces through the window's bridge (QtChatView) on an offscreen
// QApplication: 100,000 pieces posted by a worker, as a flood and paced, with live answers on and
// off. Counters: max_wait_ms, the UI timer's longest wait beyond its 5 ms interval while the
// pieces arrive (how long the window stopped answering); final_ms, from the last piece until
// the whole answer (about 700 KB of Markdown) is shown as its bubble.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ui/bridge/QtChatView.h"
#include "ui/chat/ConversationPage.h"
#include "ui/view/ConversationView.h"
#include "ui_stall_probe.h"

using quorvel::bench::UiStallProbe;

namespace {

using namespace quorvel::ui;

std::vector<std::string> pieces(size_t count) {
    static const std::string words[] = {"The ",     "answer ", "streams ", "in ",      "**small** ",
                                        "pieces, ", "`code` ", "and\n\n",  "- items\n"};
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(words[i % std::size(words)]);
    return out;
}

void stream(benchmark::State& state, bool live, size_t burst) {
    const auto all = pieces(100'000);
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        ConversationPage page("bench");
        page.resize(1024, 668);
        page.setLiveAnswers(live);
        page.addMessageBubble("You", "Tell me everything.", true);
        page.showIndicator("Thinking...");
        page.show();
        QApplication::processEvents();
        QtChatView view([&page](const std::string& id) { return id == "bench" ? &page : nullptr; });

        UiStallProbe probe;
        std::atomic<bool> sent{false};
        std::string answer;
        std::thread worker([&] {
            for (size_t i = 0; i < all.size(); ++i) {
                view.append_answer_text("bench", all[i]);
                answer += all[i];
                if (burst && i % burst == burst - 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            sent = true;
        });
        QEventLoop loop;
        QTimer done;
        // The pieces are through once the worker is done and two frames have passed.
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (sent)
                QTimer::singleShot(2 * QtChatView::PIECE_BATCH_MS + 2, &loop, &QEventLoop::quit);
            if (sent) done.stop();
        });
        done.start(1);
        loop.exec();
        worker.join();
        probe.stop();
        worst = std::max(worst, probe.longestStallMs());

        QElapsedTimer final;
        final.start();
        view.remove_indicator("bench");
        view.add_bubble("bench", "Quorvel", answer, false);
        while (page.view()->hasProgress() || page.view()->messageCount() != 2)
            QApplication::processEvents();
        total += static_cast<double>(final.elapsed());
    }
    state.counters["final_ms"] = total / static_cast<double>(state.iterations());
    state.counters["max_wait_ms"] = worst;
}

// `burst` pieces per millisecond (0: as fast as the worker can post, all within a few frames).
void BM_bridge_100k_pieces_flood_live(benchmark::State& state) {
    stream(state, true, 0);
}
BENCHMARK(BM_bridge_100k_pieces_flood_live)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_bridge_100k_pieces_flood_live_off(benchmark::State& state) {
    stream(state, false, 0);
}
BENCHMARK(BM_bridge_100k_pieces_flood_live_off)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_bridge_100k_pieces_paced_live(benchmark::State& state) {
    stream(state, true, 50);
}
BENCHMARK(BM_bridge_100k_pieces_paced_live)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_bridge_100k_pieces_paced_live_off(benchmark::State& state) {
    stream(state, false, 50);
}
BENCHMARK(BM_bridge_100k_pieces_paced_live_off)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
