// The event-stream reader and the whole streamed request, each against baselines measured in
// the same run:
//   (a) the reader over a 64 MiB stream, against splitting it into lines and against a bare
//       parse of each line's JSON;
//   (b) one 1 MiB and one 16 MiB event line fed one byte at a time (growth must be linear);
//   (c) a loopback server streaming 100,000 chunks, request to Done, against `curl -sN`.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>
#include "quiet_stderr.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/api/chat_client.h"
#include "core/api/event_stream.h"
#include "fixtures/stream_server.h"
#include "stream_lines.h"

namespace {

using namespace quorvel;

// Built on first call and shared by every group (a) benchmark, so building it is never timed. The
// 20,000 payloads repeat in order until the text reaches 64 MiB, and one "[DONE]" event ends it.
const std::string& stream_64mib() {
    static const std::string body = [] {
        std::string s;
        const auto lines = bench::chunk_payloads(20'000);
        // The size is checked before each event, so the body passes 64 MiB by at most one event,
        // plus the final "[DONE]" line.
        for (size_t i = 0; s.size() < (64u << 20); ++i) {
            s += "data: ";
            s += lines[i % lines.size()];
            s += "\n\n";
        }
        s += "data: [DONE]\n\n";
        return s;
    }();
    return body;
}

// With 16 KiB pieces, events often straddle two feed calls, so the reader has to carry partial
// lines across calls.
constexpr size_t NETWORK_PIECE = 16 * 1024;

void BM_a_reader(benchmark::State& state) {
    const std::string& body = stream_64mib();
    bench::QuietStderr quiet;
    for (auto _ : state) {
        size_t events = 0;
        // A fresh reader in each iteration means no pending line or tool-call state carries over
        // from the previous run.
        EventStreamReader reader([&](StreamEvent) { ++events; });
        for (size_t i = 0; i < body.size(); i += NETWORK_PIECE)
            if (reader.feed(std::string_view(body).substr(i, NETWORK_PIECE))) break;
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_a_reader)->Unit(benchmark::kMillisecond);

void BM_a_baseline_split_lines(benchmark::State& state) {
    const std::string& body = stream_64mib();
    for (auto _ : state) {
        size_t lines = 0;
        const char* p = body.data();
        const char* end = p + body.size();
        // Every '\n' is counted, including the blank separator lines, so each event counts twice.
        // This is the bare cost of finding line ends.
        while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
            ++lines;
            p = static_cast<const char*>(nl) + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_a_baseline_split_lines)->Unit(benchmark::kMillisecond);

void BM_a_baseline_split_and_bare_parse(benchmark::State& state) {
    const std::string& body = stream_64mib();
    simdjson::dom::parser parser;
    for (auto _ : state) {
        size_t parsed = 0;
        const char* p = body.data();
        const char* end = p + body.size();
        while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
            const char* line_end = static_cast<const char*>(nl);
            // Only lines that start with "data: {" are parsed, which skips blank lines and
            // "[DONE]". The length test keeps the seven bytes that memcmp reads inside the line.
            if (line_end - p > 6 && std::memcmp(p, "data: {", 7) == 0) {
                simdjson::dom::element doc;
                // Parsing starts after the six-byte "data: " prefix. get returns an error code
                // that is zero on success, so parsed counts only lines that are valid JSON.
                if (!parser.parse(p + 6, static_cast<size_t>(line_end - p - 6)).get(doc)) ++parsed;
            }
            p = line_end + 1;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_a_baseline_split_and_bare_parse)->Unit(benchmark::kMillisecond);

void BM_b_long_line_bytewise(benchmark::State& state) {
    // range(0) is in MiB: Arg(16) gives 16 << 20 = 16,777,216 bytes of 'x'.
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    std::string text(size, 'x');
    const std::string line = bench::content_chunk(text);
    const std::string body = "data: " + line + "\n\ndata: [DONE]\n\n";
    bench::QuietStderr quiet;
    for (auto _ : state) {
        size_t content = 0;
        EventStreamReader reader([&](StreamEvent e) {
            if (auto* c = std::get_if<ContentEvent>(&e)) content += c->text.size();
        });
        // One-byte pieces make the reader extend its pending line once per byte, so the total time
        // shows whether that growth stays linear.
        for (size_t i = 0; i < body.size(); ++i)
            if (reader.feed(std::string_view(body).substr(i, 1))) break;
        // The content events must add up to the whole text, so a reader that drops or shortens the
        // long line fails the run instead of reporting a time.
        if (content != size) state.SkipWithError("content lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// Two iterations only, because each 16 MiB run makes about sixteen million feed calls.
BENCHMARK(BM_b_long_line_bytewise)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(2);

// (c) 100,000 content chunks from a loopback server.
test::StreamServer& server() {
    // Static, so one server serves both group (c) benchmarks; the initializer of the static flag
    // below sets its script once, before the first request.
    static test::StreamServer s;
    static const bool ready = [] {
        const auto lines = bench::chunk_payloads(100'000);
        test::Script script;
        std::string batch;
        for (const auto& l : lines) {
            batch += "data: " + l + "\n\n";
            // std::exchange moves the batch into a new piece and leaves it empty, so each piece is
            // just over 8,192 bytes and holds only whole events.
            if (batch.size() > 8192) script.pieces.push_back({std::exchange(batch, {})});
        }
        // The remainder, at most 8,192 bytes, goes out as the last piece together with the
        // "[DONE]" line.
        script.pieces.push_back({batch + "data: [DONE]\n\n"});
        s.set_script(script);
        return true;
    }();
    (void)ready;
    return s;
}

void BM_c_stream_chat_end_to_end(benchmark::State& state) {
    auto& s = server();
    ChatClient client{"bench-key", s.base_url()};
    bench::QuietStderr quiet;
    for (auto _ : state) {
        size_t content = 0;
        bool done = false;
        (void)stream_chat(client, "m", {{"user", "hi", std::nullopt, std::nullopt}}, 0.7f,
                          std::nullopt, std::nullopt, [&](StreamEvent e) {
                              // This counts Content events, not bytes.
                              if (std::holds_alternative<ContentEvent>(e)) ++content;
                              if (std::holds_alternative<DoneEvent>(e)) done = true;
                          });
        // The returned Status is discarded, so a missing Done event is the only thing that marks
        // the run as failed.
        if (!done) state.SkipWithError("no Done");
        benchmark::DoNotOptimize(content);
    }
}
BENCHMARK(BM_c_stream_chat_end_to_end)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_c_baseline_curl(benchmark::State& state) {
    auto& s = server();
    // -N turns off curl's output buffering and -o /dev/null throws the body away, so only the
    // transfer of the same scripted stream is timed.
    const std::string command =
        "curl -sN -X POST -H 'Content-Type: application/json' -d '{}' -o /dev/null " +
        s.base_url() + "/chat/completions";
    for (auto _ : state) {
        // std::system returns nonzero when the shell cannot run the command or curl exits with an
        // error.
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
}
BENCHMARK(BM_c_baseline_curl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
