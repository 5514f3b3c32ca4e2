// A turn's answer pieces through the window's bridge (QtChatView) on an offscreen
// QApplication: 100,000 pieces posted by a worker as fast as it can, with live answers on and
// off. Counters: done_ms until the final bubble is shown, max_wait_ms the UI timer's longest
// wait beyond its 5 ms interval (how long the window stopped answering).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ui/bridge/QtChatView.h"
#include "ui/chat/ConversationPage.h"

namespace {

using namespace quorvel::ui;

std::vector<std::string> pieces(size_t count) {
    static const std::string words[] = {"The ",     "answer ", "streams ", "in ",      "**small** ",
                                        "pieces, ", "`code` ", "and\n\n",  "- items\n"};
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(words[i % std::size(words)]);
    return out;
}

void stream(benchmark::State& state, bool live) {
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

        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        tick.start();
        std::thread worker([&] {
            std::string answer;
            for (const auto& p : all) {
                view.append_answer_text("bench", p);
                answer += p;
            }
            view.remove_indicator("bench");
            view.add_bubble("bench", "Quorvel", answer, false);
        });
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (!page.indicator() && page.bubbles().size() == 2) loop.quit();
        });
        done.start(1);
        loop.exec();
        worker.join();
        tick.stop();
        total += static_cast<double>(clock.elapsed());
        worst = std::max(worst, static_cast<double>(longest - 5));
    }
    state.counters["done_ms"] = total / static_cast<double>(state.iterations());
    state.counters["max_wait_ms"] = worst;
}

void BM_bridge_100k_pieces_live(benchmark::State& state) {
    stream(state, true);
}
BENCHMARK(BM_bridge_100k_pieces_live)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_bridge_100k_pieces_live_off(benchmark::State& state) {
    stream(state, false);
}
BENCHMARK(BM_bridge_100k_pieces_live_off)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 1;
    QApplication app(appArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
