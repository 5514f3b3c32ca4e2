// Arbitrary bytes as a server's answer to GET /models: decoding never crashes, and the ids it
// returns are each there once and never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/api/models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto ids = quorvel::decode_model_list(body);
    if (!ids) return 0;
    std::set<std::string_view> seen;
    for (const std::string& id : *ids)
        if (id.empty() || !seen.insert(id).second) std::abort();
    return 0;
}
