// Arbitrary bytes as an event-stream body, cut into pieces chosen by the input itself, read
// under small limits chosen by the input too. The events must not depend on where the network
// happened to cut the body, and the answer must stay within the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/api/event_stream.h"

namespace {

std::vector<std::string> run(const std::vector<std::string_view>& pieces,
                             const quorvel::StreamLimits& limits) {
    std::vector<std::string> events;
    size_t text_bytes = 0;
    quorvel::EventStreamReader reader(
        [&](quorvel::StreamEvent e) {
            std::string text = std::to_string(e.index()) + ":";
            if (auto* c = std::get_if<quorvel::ContentEvent>(&e)) {
                text += c->text;
                text_bytes += c->text.size();
            }
            if (auto* t = std::get_if<quorvel::ToolCallsEvent>(&e)) {
                size_t calls_bytes = 0;
                for (const auto& call : t->calls) {
                    text +=
                        call.id + "/" + call.function.name + "/" + call.function.arguments + ";";
                    calls_bytes += quorvel::tool_call_cost(call);
                }
                if (calls_bytes > limits.tool_calls) std::abort();
            }
            if (auto* err = std::get_if<quorvel::ErrorEvent>(&e)) text += err->message;
            events.push_back(std::move(text));
        },
        limits);
    bool finished = false;
    for (auto p : pieces)
        if ((finished = reader.feed(p))) break;
    if (!finished) reader.end_of_body();
    if (text_bytes > limits.text) std::abort();
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t step = 1 + data[0] % 13;  // the first byte picks the piece size
    // The second picks the limits: none that matter, or some a short body can reach.
    quorvel::StreamLimits limits;
    if (data[1] & 1) {
        limits.line = 16 + (data[1] >> 1) * 8;
        limits.text = (data[1] >> 3) * 4;
        limits.tool_calls = 100 + (data[1] >> 2) * 16;
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::vector<std::string_view> pieces;
    for (size_t i = 0; i < body.size(); i += step) pieces.push_back(body.substr(i, step));
    if (run(pieces, limits) != run({body}, limits)) std::abort();
    return 0;
}
