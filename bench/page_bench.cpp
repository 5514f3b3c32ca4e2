// Conversation pages on an offscreen QApplication, each against a baseline in the same run:
//   (a) formatting and laying out a 1 MiB answer as one text, and showing it in a page (in
//       pieces, only those in sight laid out), against QTextDocument::setMarkdown of the same
//       text (laid out at the bubble's text width);
//   (b) showing a page of 2,000 messages for the first time, against the same texts set into
//       one QTextEdit;
//   (c) 100,000 answer pieces streamed into a live answer from another thread: the longest
//       wait of a 5 ms timer on the UI thread (counter max_wait_ms), and the most processor time
//       the UI thread used in one such wait (max_busy_ms: the wait without other processes'
//       share of a shared machine).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sample_answer.h"
#include "ui/chat/ConversationPage.h"
#include "ui/render/markdown.h"
#include "ui/view/ConversationView.h"
#include "ui/view/MessageLayout.h"
#include "ui_stall_probe.h"

using quorvel::bench::UiStallProbe;

namespace {

using namespace quorvel::ui;

// An answer as a model writes them: headings, paragraphs with inline markers, lists, code.
std::string sample_answer(size_t bytes) {
    return quorvel::bench::plain_answer(bytes);
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
}

const ChatPalette PALETTE = ChatPalette::light();
constexpr int TEXT_WIDTH = 735 - 24;

void BM_a_render_markdown_runs_1MiB(benchmark::State& state) {
    const std::string text = sample_answer(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(render_markdown(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_a_render_markdown_runs_1MiB)->Unit(benchmark::kMillisecond);

void BM_a_answer_layout_1MiB(benchmark::State& state) {
    const std::string text = sample_answer(1 << 20);
    for (auto _ : state) {
        MessageLayout layout(MessageLayout::Format::Answer, text);
        benchmark::DoNotOptimize(layout.layOut(TEXT_WIDTH));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_a_answer_layout_1MiB)->Unit(benchmark::kMillisecond);

// Until a page showing the answer has painted: only the pieces in sight are laid out.
void BM_a_page_showing_1MiB(benchmark::State& state) {
    const std::string text = sample_answer(1 << 20);
    for (auto _ : state) {
        ConversationPage page("bench", nullptr, PALETTE);
        page.resize(1024, 668);
        page.addMessageBubble("Quorvel", text, false);
        page.show();
        settle();
        benchmark::DoNotOptimize(page.grab());
        state.PauseTiming();
        page.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_a_page_showing_1MiB)->Unit(benchmark::kMillisecond);

void BM_a_baseline_setMarkdown_1MiB(benchmark::State& state) {
    const QString text = QString::fromStdString(sample_answer(1 << 20));
    for (auto _ : state) {
        QTextDocument document;
        document.setTextWidth(TEXT_WIDTH);
        document.setMarkdown(text);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_a_baseline_setMarkdown_1MiB)->Unit(benchmark::kMillisecond);

// Stored messages: short questions and answers of a few hundred bytes.
std::vector<std::string> stored_messages() {
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i)
        out.push_back(i % 2 == 0 ? "Question " + std::to_string(i) + ": how does this work?"
                                 : sample_answer(200 + (i * 37) % 600));
    return out;
}

// Until the page shows its newest messages; the others are measured afterwards in slices
// (counters: all_measured_ms until every height is exact, longest_slice_ms of those slices).
void BM_b_page_2000_messages(benchmark::State& state) {
    const auto messages = stored_messages();
    double allMeasured = 0;
    qint64 longestSlice = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto page = std::make_unique<ConversationPage>("bench");
        page->resize(1024, 668);
        for (size_t i = 0; i < messages.size(); ++i)
            page->addMessageBubble(i % 2 == 0 ? "You" : "Quorvel", messages[i], i % 2 == 0);
        page->show();
        settle();
        benchmark::DoNotOptimize(page->grab());
        state.PauseTiming();
        while (!page->view()->fullyMeasured()) {
            QElapsedTimer slice;
            slice.start();
            QApplication::processEvents();
            longestSlice = std::max(longestSlice, slice.elapsed());
        }
        allMeasured += static_cast<double>(clock.elapsed());
        page.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["all_measured_ms"] = allMeasured / static_cast<double>(state.iterations());
    state.counters["longest_slice_ms"] = static_cast<double>(longestSlice);
}
BENCHMARK(BM_b_page_2000_messages)->Unit(benchmark::kMillisecond);

void BM_b_baseline_one_QTextEdit(benchmark::State& state) {
    const auto messages = stored_messages();
    QString all;
    for (const auto& m : messages) all += QString::fromStdString(m) + "\n\n";
    for (auto _ : state) {
        auto edit = std::make_unique<QTextEdit>();
        edit->resize(1024, 668);
        edit->setPlainText(all);
        edit->show();
        settle();
        benchmark::DoNotOptimize(edit->grab());
        state.PauseTiming();
        edit.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_b_baseline_one_QTextEdit)->Unit(benchmark::kMillisecond);

// Pieces of 3 to 8 bytes, as a model streams them.
std::vector<std::string> pieces(size_t count) {
    const std::string text = sample_answer(count * 8);
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t n = 3 + i % 6;
        out.push_back(text.substr(at, n));
        at += n;
    }
    return out;
}

// Streams the pieces from a worker through queued calls, `burst` pieces per millisecond
// (0: as fast as the worker can post). Reports the UI timer's longest wait.
void stream(benchmark::State& state, size_t burst) {
    const auto all = pieces(100'000);
    double worst = 0;
    double busiest = 0;
    for (auto _ : state) {
        ConversationPage page("bench");
        page.resize(1024, 668);
        page.addMessageBubble("You", "Tell me everything.", true);
        page.showIndicator("Thinking...");
        page.show();
        settle();

        UiStallProbe probe;
        std::atomic<bool> posted{false};
        std::thread worker([&] {
            for (size_t i = 0; i < all.size(); ++i) {
                QMetaObject::invokeMethod(
                    &page, [&page, piece = all[i]] { page.appendAnswerText(piece); },
                    Qt::QueuedConnection);
                if (burst && i % burst == burst - 1)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            posted = true;
        });
        QEventLoop loop;
        QTimer done;
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (posted && page.view()->hasLiveText()) loop.quit();
        });
        done.start(50);
        loop.exec();
        worker.join();
        settle();
        probe.stop();
        worst = std::max(worst, probe.longestStallMs());
        busiest = std::max(busiest, probe.longestBusyMs());
        state.counters["pieces_per_s"] =
            benchmark::Counter(static_cast<double>(all.size()) * 1000 / probe.elapsedMs());
    }
    state.counters["max_wait_ms"] = worst;
    state.counters["max_busy_ms"] = busiest;
}

void BM_c_stream_100k_pieces_paced(benchmark::State& state) {
    stream(state, 50);
}
BENCHMARK(BM_c_stream_100k_pieces_paced)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_c_stream_100k_pieces_flood(benchmark::State& state) {
    stream(state, 0);
}
BENCHMARK(BM_c_stream_100k_pieces_flood)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
