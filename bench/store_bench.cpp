// load_state and the start-up load over a long history, against reading the same files and
// reading plus a bare parse; saving one conversation, against writing its bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>
#include "quiet_stderr.h"
#include "stored_history.h"

#include <filesystem>
#include <random>

#include "core/state/files.h"
#include "core/state/paths.h"
#include "core/state/store.h"
#include "core/state/store_json.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// The loads below must return exactly this many conversations, otherwise the run is skipped with
// an error.
constexpr int CONVERSATIONS = 2000;
constexpr int MESSAGES = 40;

// A temporary home with 2,000 conversations of 40 messages of about 1 KB each.
struct History {
    fs::path home;
    std::vector<fs::path> files;

    // HOME is pointed at a fresh temporary directory, and XDG_CONFIG_HOME is removed, before any
    // conversation is saved. That way the saves and later loads see only this home.
    History() {
        char pattern[] = "/tmp/quorvel-bench-XXXXXX";
        home = mkdtemp(pattern);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        // The same seed that history_message expects, so the 80,000 messages are the same in every
        // run.
        std::mt19937 rng(7);
        for (int c = 0; c < CONVERSATIONS; ++c) {
            Conversation conv = new_conversation_record(static_cast<uint32_t>(c + 1));
            conv.title = "Conversation " + std::to_string(c);
            for (int m = 0; m < MESSAGES; ++m) {
                const std::string text = bench::history_message(rng);
                conv.messages.push_back(
                    new_message(m % 2 ? MessageRole::Assistant : MessageRole::User, text));
            }
            // Aborts rather than let every benchmark measure a partial history.
            if (!save_conversation(conv)) std::abort();
            // Kept so total_bytes can sum the sizes on disk after encoding, not the raw text
            // lengths.
            files.push_back(conversation_file_path(conv));
        }
    }
    // Removes the whole temporary home. As the object is a function-local static, this happens at
    // program exit.
    ~History() { fs::remove_all(home); }
};

// Built on first call. Every benchmark calls it before its timed loop, so the 2,000 saves are
// never timed.
History& history() {
    static History h;
    return h;
}

// Called only after a timed loop, so stat-ing 2,000 files does not count in the timings.
uint64_t total_bytes() {
    uint64_t n = 0;
    for (const auto& f : history().files) n += fs::file_size(f);
    return n;
}

void BM_load_state(benchmark::State& state) {
    history();
    for (auto _ : state) {
        SharedState s;
        {
            // The scope ends before SkipWithError, so standard error is restored for the
            // benchmark's own messages.
            bench::QuietStderr quiet;
            s = load_state();
        }
        if (s->state.conversations.size() != CONVERSATIONS)
            state.SkipWithError("lost conversations");
        benchmark::DoNotOptimize(s);
        state.PauseTiming();  // freeing the state is not part of starting up
        s.reset();
        state.ResumeTiming();
    }
    // Reported bytes are iterations times the whole history's size; for example, 5 iterations over
    // about 80 MB report about 400 MB processed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_load_state)->Unit(benchmark::kMillisecond);

// The start-up load: the files are read and judged the same, but only their outlines are kept.
void BM_background_load(benchmark::State& state) {
    history();
    for (auto _ : state) {
        SharedState s;
        {
            bench::QuietStderr quiet;
            BackgroundLoad load;
            s = load.get();
        }
        if (s->state.conversations.size() != CONVERSATIONS)
            state.SkipWithError("lost conversations");
        benchmark::DoNotOptimize(s);
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
// Wall time rather than the calling thread's processor time, so any work done elsewhere while
// get() waits is counted.
BENCHMARK(BM_background_load)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_read_files(benchmark::State& state) {
    history();
    for (auto _ : state) {
        for (const auto& entry : fs::directory_iterator(conversations_dir())) {
            auto text = read_regular_file(entry.path());
            benchmark::DoNotOptimize(text);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_read_files)->Unit(benchmark::kMillisecond);

void BM_read_files_and_bare_parse(benchmark::State& state) {
    history();
    // One parser for every file and iteration, so its buffers are reused instead of being set up
    // per document.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& entry : fs::directory_iterator(conversations_dir())) {
            auto text = read_regular_file(entry.path());
            simdjson::dom::element doc;
            // The result is only kept from being optimised away; a parse error does not stop the
            // loop.
            auto error = parser.parse(*text).get(doc);
            benchmark::DoNotOptimize(error);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_read_files_and_bare_parse)->Unit(benchmark::kMillisecond);

// Saving one conversation over its own file, which it first reads to make sure the file is its
// own, against the same bytes encoded and written without that check. Arg: the size in KiB.
Conversation conversation_of(int64_t kib, uint32_t number) {
    // Each message is 1,000 bytes, so kib messages make about kib KiB of text; for example, Arg
    // 1024 gives 1,024 messages.
    Conversation conv = new_conversation_record(number);
    conv.title = "Saved again";
    for (int64_t m = 0; m < kib; ++m)
        conv.messages.push_back(new_message(MessageRole::User, std::string(1000, 'x')));
    return conv;
}

void BM_save_conversation(benchmark::State& state) {
    history();
    const Conversation conv =
        conversation_of(state.range(0), 90000 + static_cast<uint32_t>(state.range(0)));
    // The first save, untimed, creates the file, so each timed save replaces an existing file of
    // its own.
    if (!save_conversation(conv)) std::abort();
    for (auto _ : state)
        if (!save_conversation(conv)) state.SkipWithError("not saved");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * fs::file_size(conversation_file_path(conv))));
}
BENCHMARK(BM_save_conversation)->Arg(40)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_write_encoded(benchmark::State& state) {
    history();
    const Conversation conv =
        conversation_of(state.range(0), 80000 + static_cast<uint32_t>(state.range(0)));
    // Encoding happens inside the loop, so the baseline times encoding plus the atomic write,
    // without the read-back check.
    for (auto _ : state)
        if (!write_file_atomically(conversation_file_path(conv), encode_conversation(conv)))
            state.SkipWithError("not written");
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * fs::file_size(conversation_file_path(conv))));
}
BENCHMARK(BM_write_encoded)->Arg(40)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond);

}  // namespace

// This program's own main: it creates no QApplication, unlike the widget benchmarks.
BENCHMARK_MAIN();
