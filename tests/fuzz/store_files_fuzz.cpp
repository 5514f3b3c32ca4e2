// Arbitrary bytes as a settings file and as a conversation file. Whatever decodes must write
// back to text that decodes to the same text again (the writer and reader agree).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/state/store_json.h"

namespace {

template <class Decode, class Encode>
void round_trip(const std::string& text, Decode decode, Encode encode) {
    auto first = decode(text);
    if (!first) return;
    const std::string written = encode(*first);
    auto second = decode(written);
    if (!second || encode(*second) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    round_trip(text, quorvel::decode_settings, quorvel::encode_settings);
    round_trip(text, quorvel::decode_conversation, quorvel::encode_conversation);
    return 0;
}
