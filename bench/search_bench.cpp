// Search over 2,000 conversations of 40 messages of about 1 KB each (80 MB of text):
//   (a) one search on the index (scan of the folded texts, newest first, snippets for the 200
//       hits shown), against the baseline: std::string::find of the same query over the same
//       titles and message texts as stored (case-sensitive, nothing folded, nothing collected);
//   (b) what each keystroke adds before the scan: the check that nothing changed;
//   (c) building the index from nothing (once, when Find first opens);
//   (d) on the UI thread, in the real Find window: the time from textChanged to the return of
//       its handler, and the longest stall of a 5 ms timer while a typed word's results arrive
//       (counter max_wait_ms) with the time to the last results (counter latency_ms).
// Queries: "tempor" is in every message (80,000 hits), "quokka" in one message in 1,000.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <random>

#include "core/search/search_index.h"
#include "ui/chat/ConversationPage.h"
#include "ui/search/SearchDialog.h"
#include "ui/view/ConversationView.h"
#include "ui_stall_probe.h"

namespace {

using namespace quorvel;

constexpr int CONVERSATIONS = 2000;
constexpr int MESSAGES = 40;
const char* const QUERIES[] = {"tempor", "quokka"};

SharedState make_history() {
    AppState s;
    std::mt19937 rng(7);
    const std::string words =
        "lorem ipsum dolor sit amet, consectetur adipiscing elit; sed do eiusmod tempor café\n";
    int64_t time = 1'700'000'000;
    for (int c = 0; c < CONVERSATIONS; ++c) {
        Conversation conv = new_conversation_record(static_cast<uint32_t>(c + 1));
        conv.title = "Conversation " + std::to_string(c);
        for (int m = 0; m < MESSAGES; ++m) {
            std::string text;
            while (text.size() < 1000) text += words.substr(rng() % 56, 30);
            if ((c * MESSAGES + m) % 1000 == 0) text += " a quokka";
            conv.messages.push_back(
                new_message(m % 2 ? MessageRole::Assistant : MessageRole::User, text));
            conv.messages.back().timestamp = Timestamp{time += 7, 0};
        }
        s.conversations.push_back(std::move(conv));
    }
    return make_shared_state(std::move(s));
}

const SharedState& history() {
    static const SharedState h = make_history();
    return h;
}

SearchIndex& built_index() {
    static SearchIndex* index = [] {
        auto* i = new SearchIndex;
        i->refresh(history());
        return i;
    }();
    return *index;
}

void BM_baseline_substring_scan(benchmark::State& state) {
    const std::string query = QUERIES[state.range(0)];
    const AppState& s = history()->state;
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const Conversation& c : s.conversations) {
            hits += c.title.find(query) != std::string::npos;
            for (const Message& m : c.messages) hits += m.content.find(query) != std::string::npos;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(query);
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_baseline_substring_scan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_search(benchmark::State& state) {
    const std::string query = QUERIES[state.range(0)];
    SearchIndex& index = built_index();
    size_t total = 0;
    for (auto _ : state) {
        auto results = index.search(history(), query, {}, [] { return false; });
        total = results->total;
        benchmark::DoNotOptimize(results);
    }
    state.SetLabel(query);
    state.counters["hits"] = static_cast<double>(total);
}
BENCHMARK(BM_search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_refresh_unchanged(benchmark::State& state) {
    SearchIndex& index = built_index();
    for (auto _ : state) index.refresh(history());
}
BENCHMARK(BM_refresh_unchanged)->Unit(benchmark::kMicrosecond);

void BM_build_index(benchmark::State& state) {
    history();
    for (auto _ : state) {
        SearchIndex index;
        index.refresh(history());
        benchmark::DoNotOptimize(index);
    }
}
BENCHMARK(BM_build_index)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Find window over the same history; its index is built before timing starts.
ui::SearchDialog& dialog() {
    static ui::SearchDialog* d = [] {
        auto* dlg = new ui::SearchDialog(history(), [](const SearchHit&) {});
        dlg->show();
        bool ready = false;
        QObject::connect(dlg, &ui::SearchDialog::resultsShown, dlg, [&ready] { ready = true; });
        dlg->field()->setText("warm");
        while (!ready) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return dlg;
    }();
    return *d;
}

void BM_ui_keystroke_handler(benchmark::State& state) {
    ui::SearchDialog& d = dialog();
    QLineEdit* field = d.field();
    const QString texts[] = {"tempo", "tempor"};
    int i = 0;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        field->setText(texts[i++ % 2]);  // textChanged runs the handler before this returns
        const double us = static_cast<double>(clock.nsecsElapsed()) / 1000.0;
        worst = std::max(worst, us);
        state.SetIterationTime(us / 1e6);
    }
    state.counters["worst_us"] = worst;
    // Let the last search finish before the next case.
    bool done = false;
    QObject::connect(
        &d, &ui::SearchDialog::resultsShown, &d, [&done] { done = true; },
        Qt::SingleShotConnection);
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
BENCHMARK(BM_ui_keystroke_handler)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ui_typing_a_word(benchmark::State& state) {
    ui::SearchDialog& d = dialog();
    QLineEdit* field = d.field();
    const QString word = QUERIES[state.range(0)];
    double stall = 0, latency = 0;
    for (auto _ : state) {
        field->clear();
        bench::UiStallProbe probe;
        bool done = false;
        auto connection = QObject::connect(&d, &ui::SearchDialog::resultsShown, &d, [&] {
            if (d.shownQuery() == word) done = true;
        });
        QElapsedTimer clock;
        clock.start();
        for (QChar c : word) {
            field->insert(QString(c));
            // A typist's pace is far slower; one event-loop turn between keys is the hard case.
            QApplication::processEvents();
        }
        while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        latency = std::max(latency, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        probe.stop();
        stall = std::max(stall, probe.longestStallMs());
        QObject::disconnect(connection);
    }
    state.SetLabel(word.toStdString());
    state.counters["max_wait_ms"] = stall;
    state.counters["latency_ms"] = latency;
}
BENCHMARK(BM_ui_typing_a_word)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// (e) Choosing a hit far up a long conversation: a shown page of 2,000 messages of which only
// the newest are laid out, then scrollToMessage(0): the time until the message is highlighted,
// and the longest stall of a 5 ms timer meanwhile (counter max_wait_ms).
void BM_ui_scroll_to_first_of_2000(benchmark::State& state) {
    double stall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ui::ConversationPage page("c");
        page.resize(1024, 668);
        for (int i = 0; i < 2000; ++i)
            page.addMessageBubble(i % 2 ? "Quorvel" : "You",
                                  "message " + std::to_string(i) +
                                      " with a line of text that wraps once or twice in a bubble",
                                  i % 2 == 0);
        page.show();
        QApplication::processEvents();
        state.ResumeTiming();
        bench::UiStallProbe probe;
        page.scrollToMessage(0);
        while (page.view()->highlightedMessage() < 0)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        probe.stop();
        stall = std::max(stall, probe.longestStallMs());
        state.PauseTiming();
        page.hide();
        state.ResumeTiming();
    }
    state.counters["max_wait_ms"] = stall;
}
BENCHMARK(BM_ui_scroll_to_first_of_2000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
