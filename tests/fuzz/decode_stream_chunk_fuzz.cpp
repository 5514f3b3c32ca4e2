// Arbitrary bytes as the JSON of one event-stream line. The chunk decoder must not crash, and
// the copy-free reader the event stream uses must accept exactly the same texts and see the
// same first choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/api/chunk_view.h"
#include "core/api/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto chunk = quorvel::decode_stream_chunk(text);
    std::optional<std::string> content;
    bool has_choice = false;
    if (chunk && !chunk->choices.empty()) {
        has_choice = true;
        if (chunk->choices[0].delta) content = chunk->choices[0].delta->content;
    }
    auto view = quorvel::json::parse<quorvel::chunk_view::Chunk>(text);
    if (chunk.ok() != view.ok()) std::abort();
    if (view) {
        if (has_choice != view->choices.first.has_value()) std::abort();
        std::optional<std::string> view_content;
        if (view->choices.first && view->choices.first->delta &&
            view->choices.first->delta->content)
            view_content = std::string(*view->choices.first->delta->content);
        if (content != view_content) std::abort();
    }
    return 0;
}
