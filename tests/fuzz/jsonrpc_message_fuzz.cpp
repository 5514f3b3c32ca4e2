// What a tool server sends, read as the client reads it: lines (stdio) and event-stream events
// (HTTP) read as JSON-RPC messages, results turned into tool results, names turned into names
// for the model. Nothing may crash, and what is written must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/mcp/jsonrpc.h"
#include "core/mcp/tool_names.h"
#include "core/mcp/tool_result.h"
#include "core/net/sse.h"
#include "core/text/line_splitter.h"

using namespace quorvel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void read_one(std::string_view text) {
    auto m = mcp::read_message(text);
    if (!m) return;
    switch (m->kind) {
        case mcp::MessageKind::Result:
            (void)mcp::tool_result_text(m->result);
            break;
        case mcp::MessageKind::Request:
        case mcp::MessageKind::Notification: {
            const std::string again = mcp::notification_text(m->method, m->params);
            auto back = mcp::read_message(again);
            check(back && back->method == m->method && back->params == m->params);
            break;
        }
        case mcp::MessageKind::Error:
            check(!m->error_message.empty());
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    LineSplitter lines(2048);
    (void)lines.feed(text, [](std::string_view line) { read_one(line); });
    net::SseParser events(2048, [](const net::SseEvent& e) { read_one(e.data); });
    // In two pieces, so that a line or a CR LF split between pieces is read too.
    (void)(events.feed(text.substr(0, size / 2)) && events.feed(text.substr(size / 2)));

    const size_t cut = text.find('\n');
    const std::string server(text.substr(0, cut == std::string_view::npos ? 0 : cut));
    const std::string tool(cut == std::string_view::npos ? text : text.substr(cut + 1));
    for (const auto& names : mcp::model_tool_names({{server, {tool, tool, "x"}}}, {"now"}))
        for (const std::string& name : names) check(mcp::is_valid_model_tool_name(name));
    return 0;
}
