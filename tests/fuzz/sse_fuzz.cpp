// Arbitrary bytes as the event stream of a remote tool server's answer, cut into pieces chosen
// by the input, read under a bound chosen by the input. The events, the last event id and the
// reconnection time must not depend on where the network cut the body, no event may outgrow
// the bound, and a stream that broke the bound must break it however it was cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/sse.h"

namespace {

struct Outcome {
    std::vector<std::string> events;
    std::string last_id;
    std::optional<std::chrono::milliseconds> retry;
    bool ok = true;

    bool operator==(const Outcome&) const = default;
};

Outcome read(const std::vector<std::string_view>& pieces, size_t bound) {
    Outcome out;
    quorvel::net::SseParser parser(bound, [&](const quorvel::net::SseEvent& e) {
        if (e.data.size() > bound) std::abort();
        out.events.push_back(e.type + '\x1f' + e.data + '\x1f' + e.id);
    });
    for (std::string_view piece : pieces)
        if (!(out.ok = parser.feed(piece))) break;
    out.last_id = parser.last_event_id();
    out.retry = parser.retry();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t step = 1 + data[0] % 11;  // the first byte picks the piece size
    const size_t bound = data[1] & 1 ? 8 + data[1] : 1 << 20;  // the second, the bound
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::vector<std::string_view> pieces;
    for (size_t i = 0; i < body.size(); i += step) pieces.push_back(body.substr(i, step));
    const Outcome whole = read({body}, bound);
    if (read(pieces, bound) != whole) std::abort();
    return 0;
}
