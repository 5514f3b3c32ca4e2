// Arbitrary bytes as a settings file and as a conversation file. Whatever decodes must write
// back to text that decodes to the same text again (the writer and reader agree). The start-up
// reading that leaves the messages in the file must accept exactly the files the full reading
// accepts, with the same error, and count the same messages.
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

void same_verdict_leaving_messages(const std::string& text) {
    auto full = quorvel::decode_conversation(text);
    auto outline = quorvel::decode_conversation_leaving_messages(text, "f.json");
    if (bool(full) != bool(outline)) std::abort();
    if (!full) {
        if (full.error() != outline.error()) std::abort();
        return;
    }
    const auto& unread = *outline->unread;
    if (unread.count != full->messages.size() || outline->title != full->title ||
        outline->id != full->id || outline->file_number != full->file_number)
        std::abort();
    if (!full->messages.empty() && unread.last_id != full->messages.back().id) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    round_trip(text, quorvel::decode_settings, quorvel::encode_settings);
    round_trip(text, quorvel::decode_conversation, quorvel::encode_conversation);
    same_verdict_leaving_messages(text);
    return 0;
}
