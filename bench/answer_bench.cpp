// Formatting answers on an offscreen QApplication, each against a baseline in the same run:
//   (a) a 1 MiB answer formatted and laid out at a bubble's text width, against
//       QTextDocument::setMarkdown of the same text;
//   (b) the same answer streamed in 10-byte pieces from another thread, as the program gets
//       them: queued to the UI thread, shown at most 16 KiB per turn of the event loop, laid out
//       after each. Counters: total_ms until all is shown, render_ms in the formatter and the
//       layout, max_wait_ms the longest wait of a 5 ms timer on the UI thread;
//   (c) every 10-byte piece formatted and laid out on its own: the cost of a piece early in the
//       answer and late in it (us_first_tenth, us_last_tenth);
//   (d) input no model should send, streamed the same way: the longest UI wait.
// Code colours are worked out on another thread and are not part of these figures.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTimer>
#include <atomic>
#include <string>
#include <thread>

#include "sample_answer.h"
#include "ui/render/text_document.h"
#include "ui_stall_probe.h"

using quorvel::bench::rich_answer;
using quorvel::bench::UiStallProbe;
using namespace quorvel::ui;

namespace {

constexpr int TEXT_WIDTH = 711;  // a message bubble's text at the default window size
constexpr size_t PIECE = 10;
constexpr size_t TURN_BYTES = 16 * 1024;

double layOut(QTextDocument& document) {
    return document.documentLayout()->documentSize().height();
}

std::string sample(int which) {
    return which == 0 ? rich_answer(1 << 20) : quorvel::bench::plain_answer(1 << 20);
}

void label(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0 ? "every construct" : "headings, lists, code");
}

void BM_a_answer_whole_1MiB(benchmark::State& state) {
    const std::string text = sample(static_cast<int>(state.range(0)));
    label(state);
    for (auto _ : state) {
        QTextDocument document;
        document.setTextWidth(TEXT_WIDTH);
        set_answer_text(document, text, AnswerFormat::Rich);
        benchmark::DoNotOptimize(layOut(document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_a_answer_whole_1MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_a_baseline_setMarkdown_1MiB(benchmark::State& state) {
    const QString text = QString::fromStdString(sample(static_cast<int>(state.range(0))));
    label(state);
    for (auto _ : state) {
        QTextDocument document;
        document.setTextWidth(TEXT_WIDTH);
        document.setMarkdown(text);
        benchmark::DoNotOptimize(layOut(document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_a_baseline_setMarkdown_1MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_a_simple_formatting_1MiB(benchmark::State& state) {
    const std::string text = sample(static_cast<int>(state.range(0)));
    label(state);
    for (auto _ : state) {
        QTextDocument document;
        document.setTextWidth(TEXT_WIDTH);
        set_answer_text(document, text, AnswerFormat::Simple);
        benchmark::DoNotOptimize(layOut(document));
    }
}
BENCHMARK(BM_a_simple_formatting_1MiB)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Streams `text` in 10-byte pieces from a worker thread; the UI thread shows what arrived, at
// most TURN_BYTES per turn of its event loop.
struct Streamed {
    double totalMs = 0, renderMs = 0, maxWaitMs = 0;
};

Streamed stream(const std::string& text) {
    QTextDocument document;
    document.setTextWidth(TEXT_WIDTH);
    LiveAnswerDocument live(document, AnswerFormat::Rich);
    QObject receiver;
    std::string pending;
    size_t shown = 0;
    QElapsedTimer render;
    qint64 renderNs = 0;
    QTimer pump;
    pump.setSingleShot(true);
    pump.setInterval(0);
    QObject::connect(&pump, &QTimer::timeout, &receiver, [&] {
        const size_t n = std::min(pending.size(), TURN_BYTES);
        render.start();
        live.append(std::string_view(pending).substr(0, n));
        layOut(document);
        renderNs += render.nsecsElapsed();
        pending.erase(0, n);
        shown += n;
        if (!pending.empty()) pump.start();
    });
    QElapsedTimer total;
    total.start();
    UiStallProbe probe;
    std::thread worker([&] {
        for (size_t at = 0; at < text.size(); at += PIECE) {
            QMetaObject::invokeMethod(
                &receiver,
                [&, piece = text.substr(at, PIECE)] {
                    pending += piece;
                    if (!pump.isActive()) pump.start();
                },
                Qt::QueuedConnection);
        }
    });
    while (shown < text.size()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worker.join();
    render.start();
    live.finish();
    layOut(document);
    renderNs += render.nsecsElapsed();
    probe.stop();
    return {static_cast<double>(total.nsecsElapsed()) / 1e6, static_cast<double>(renderNs) / 1e6,
            probe.longestStallMs()};
}

void BM_b_answer_streamed_10B_pieces_1MiB(benchmark::State& state) {
    const std::string text = sample(static_cast<int>(state.range(0)));
    label(state);
    Streamed worst;
    for (auto _ : state) {
        const Streamed s = stream(text);
        worst.totalMs = std::max(worst.totalMs, s.totalMs);
        worst.renderMs = std::max(worst.renderMs, s.renderMs);
        worst.maxWaitMs = std::max(worst.maxWaitMs, s.maxWaitMs);
    }
    state.counters["total_ms"] = worst.totalMs;
    state.counters["render_ms"] = worst.renderMs;
    state.counters["max_wait_ms"] = worst.maxWaitMs;
}
BENCHMARK(BM_b_answer_streamed_10B_pieces_1MiB)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_c_each_piece_laid_out_256KiB(benchmark::State& state) {
    const std::string text = rich_answer(256 << 10);
    const size_t pieces = (text.size() + PIECE - 1) / PIECE;
    double first = 0, last = 0;
    for (auto _ : state) {
        QTextDocument document;
        document.setTextWidth(TEXT_WIDTH);
        LiveAnswerDocument live(document, AnswerFormat::Rich);
        QElapsedTimer clock;
        qint64 firstNs = 0, lastNs = 0;
        for (size_t i = 0; i < pieces; ++i) {
            clock.start();
            live.append(std::string_view(text).substr(i * PIECE, PIECE));
            layOut(document);
            const qint64 ns = clock.nsecsElapsed();
            if (i < pieces / 10) firstNs += ns;
            if (i >= pieces - pieces / 10) lastNs += ns;
        }
        first = static_cast<double>(firstNs) / 1e3 / static_cast<double>(pieces / 10);
        last = static_cast<double>(lastNs) / 1e3 / static_cast<double>(pieces / 10);
    }
    state.counters["us_first_tenth"] = first;
    state.counters["us_last_tenth"] = last;
}
BENCHMARK(BM_c_each_piece_laid_out_256KiB)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string badInput(int which) {
    std::string out;
    switch (which) {
        case 0:
            out = "| n | square | text |\n|--:|---|---|\n";
            for (int i = 0; i < 10000; ++i)
                out += "| " + std::to_string(i) + " | " + std::to_string(i * i) + " | row |\n";
            return out;
        case 1:
            for (int i = 0; i < 500; ++i)
                out += std::string(static_cast<size_t>(i) * 2, ' ') + "- level " +
                       std::to_string(i) + "\n";
            return out;
        case 2:
            for (int i = 0; i < 500; ++i)
                out += std::string(static_cast<size_t>(i) + 1, '>') + " quote " +
                       std::to_string(i) + "\n";
            return out;
        case 3:
            for (int i = 0; out.size() < (1 << 20); ++i)
                out += "word" + std::to_string(i % 97) + ' ';
            return out;
        case 4:
            return "```c\n" + std::string(1 << 20, 'x');
        default:
            return std::string(1 << 20, '*');
    }
}

void BM_d_bad_input_streamed(benchmark::State& state) {
    const std::string text = badInput(static_cast<int>(state.range(0)));
    Streamed worst;
    for (auto _ : state) {
        const Streamed s = stream(text);
        worst.totalMs = std::max(worst.totalMs, s.totalMs);
        worst.maxWaitMs = std::max(worst.maxWaitMs, s.maxWaitMs);
    }
    state.counters["total_ms"] = worst.totalMs;
    state.counters["max_wait_ms"] = worst.maxWaitMs;
    static const char* const names[] = {"10000-row table", "500-deep list",       "500-deep quote",
                                        "1 MiB line",      "1 MiB unclosed code", "1 MiB of *"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_d_bad_input_streamed)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
