// A tool server's answer to tools/list, read as the client reads one page, and the tools it
// keeps taken on to the request the chat service gets: names for the model, catalogue entries,
// the request's JSON. Nothing may crash; every kept tool has a usable name and an object as its
// schema; every name the model sees is valid and unique; the request reads back as JSON.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/api/wire.h"
#include "core/json/reader.h"
#include "core/mcp/client.h"
#include "core/mcp/jsonrpc.h"
#include "core/mcp/manager.h"
#include "core/mcp/tool_names.h"
#include "core/text/utf8.h"

using namespace quorvel;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = mcp::read_message(text);
    if (!message || message->kind != mcp::MessageKind::Result) return 0;
    const size_t room = size % 7 == 0 ? 3 : mcp::MAX_TOOLS;  // a cut list now and then
    auto page = mcp::read_tool_page(message->result, room);
    if (!page) return 0;
    check(page->tools.size() <= room);
    check(page->cut || page->tools.size() + page->skipped == message->result.at("tools").size());

    mcp::ExternalToolSet set;
    mcp::ServerToolNames names{"server", {}};
    for (const mcp::ToolInfo& tool : page->tools) {
        check(!tool.name.empty() && is_valid_utf8(tool.name) && tool.input_schema.is_object());
        names.tools.push_back(tool.name);
    }
    const auto model_names = mcp::model_tool_names({names}, {"now", "http_get"});
    check(model_names.size() == 1 && model_names[0].size() == names.tools.size());
    std::set<std::string> seen{"now", "http_get"};
    for (size_t i = 0; i < page->tools.size(); ++i) {
        const std::string& name = model_names.at(0).at(i);
        check(mcp::is_valid_model_tool_name(name) && seen.insert(name).second);
        const mcp::ToolInfo& tool = page->tools[i];
        set.tools.push_back(
            {name, "server", "server", tool.name, tool.description, tool.input_schema});
    }
    ChatRequest request;
    request.model = "m";
    request.tools = set.definitions(mcp::MAX_OFFERED_TOOLS);
    check(json::parse_value(encode_chat_request(request)).ok());
    return 0;
}
