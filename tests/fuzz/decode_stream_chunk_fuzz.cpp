// Arbitrary bytes as the JSON of one event-stream line. The chunk decoder must not crash, and
// the copy-free reading the event stream uses must accept exactly the same texts and see the
// same first choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/wire.h"

namespace {

// What the event stream uses of a first choice, as owned text.
template <class Text>
std::string summary(const quorvel::BasicChoice<Text>& choice) {
    std::string s = choice.finish_reason ? "F" + std::string(*choice.finish_reason) : "-";
    if (!choice.delta) return s;
    if (choice.delta->content) s += "C" + std::string(*choice.delta->content);
    if (choice.delta->tool_calls)
        for (const auto& f : *choice.delta->tool_calls) {
            s += "|" + (f.id ? std::string(*f.id) : "-");
            if (f.function && f.function->name) s += "N" + std::string(*f.function->name);
            if (f.function && f.function->arguments) s += "A" + std::string(*f.function->arguments);
        }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto chunk = quorvel::decode_stream_chunk(text);
    std::optional<std::string> first;
    if (chunk && !chunk->choices.empty()) first = summary(chunk->choices[0]);
    auto view = quorvel::decode_stream_chunk_view(text);
    if (chunk.ok() != view.ok()) std::abort();
    if (view) {
        std::optional<std::string> view_first;
        if (view->choices.first) view_first = summary(*view->choices.first);
        if (first != view_first) std::abort();
    }
    return 0;
}
