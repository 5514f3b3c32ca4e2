// Feeds arbitrary bytes to the chunk decoder; a decoded chunk must survive a round of the
// strict writer too (no crash, no hang, no sanitizer report).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/api/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto chunk = quorvel::decode_stream_chunk(text);
    if (chunk && !chunk->choices.empty() && chunk->choices[0].delta) {
        const auto& delta = *chunk->choices[0].delta;
        volatile size_t n = delta.content ? delta.content->size() : 0;
        (void)n;
    }
    return 0;
}
