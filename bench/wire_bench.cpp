// decode_stream_chunk against bare simdjson parses of the same chunk lines.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "core/api/wire.h"
#include "stream_lines.h"

namespace {

// Built on first use. One payload in ten is a tool fragment, which has no content field.
const std::vector<std::string>& lines() {
    static const auto l = quorvel::bench::chunk_payloads(10'000);
    return l;
}

// Sums the payload sizes for the throughput figure; it is called only after the timed loop.
size_t total_bytes() {
    size_t n = 0;
    for (const auto& l : lines()) n += l.size();
    return n;
}

void BM_decode_stream_chunk(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& line : lines()) {
            auto chunk = quorvel::decode_stream_chunk(line);
            benchmark::DoNotOptimize(chunk);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_decode_stream_chunk);

// The bare DOM parse: validates the whole document, builds nothing of ours.
void BM_bare_dom_parse(benchmark::State& state) {
    simdjson::dom::parser parser;
    // simdjson needs padding after its input, so each line is copied into a padded_string once,
    // outside the timed loop.
    std::vector<simdjson::padded_string> padded(lines().begin(), lines().end());
    for (auto _ : state) {
        for (const auto& line : padded) {
            simdjson::dom::element doc;
            auto error = parser.parse(line).get(doc);
            benchmark::DoNotOptimize(error);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_bare_dom_parse);

// The bare On-Demand parse: index the line and read the one field a client needs.
void BM_bare_ondemand_content(benchmark::State& state) {
    simdjson::ondemand::parser parser;
    std::vector<simdjson::padded_string> padded(lines().begin(), lines().end());
    for (auto _ : state) {
        for (const auto& line : padded) {
            simdjson::ondemand::document doc;
            // A line that fails to index is skipped without reading any field.
            if (parser.iterate(line).get(doc)) continue;
            std::string_view content;
            // On tool-fragment lines the lookup ends in an error instead of a value; either way
            // On-Demand walks only the path to this one field.
            auto error = doc["choices"].at(0)["delta"]["content"].get_string().get(content);
            benchmark::DoNotOptimize(error);
            benchmark::DoNotOptimize(content);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes()));
}
BENCHMARK(BM_bare_ondemand_content);

}  // namespace

BENCHMARK_MAIN();
