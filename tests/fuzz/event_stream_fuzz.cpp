// Arbitrary bytes as an event-stream body, cut into pieces chosen by the input itself. The
// events must not depend on where the network happened to cut the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/api/event_stream.h"

namespace {

std::vector<std::string> run(const std::vector<std::string_view>& pieces) {
    std::vector<std::string> events;
    quorvel::EventStreamReader reader([&](quorvel::StreamEvent e) {
        std::string text = std::to_string(e.index()) + ":";
        if (auto* c = std::get_if<quorvel::ContentEvent>(&e)) text += c->text;
        if (auto* t = std::get_if<quorvel::ToolCallsEvent>(&e))
            for (const auto& call : t->calls)
                text += call.id + "/" + call.function.name + "/" + call.function.arguments + ";";
        events.push_back(std::move(text));
    });
    bool finished = false;
    for (auto p : pieces)
        if ((finished = reader.feed(p))) break;
    if (!finished) reader.end_of_body();
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t step = 1 + data[0] % 13;  // the first byte picks the piece size
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> pieces;
    for (size_t i = 0; i < body.size(); i += step) pieces.push_back(body.substr(i, step));
    if (run(pieces) != run({body})) std::abort();
    return 0;
}
