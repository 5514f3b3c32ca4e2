#include "core/mcp/tool_result.h"

#include <fmt/format.h>

#include "core/json/writer.h"
#include "core/text/utf8.h"
#include "core/tools/web_fetch.h"

namespace quorvel::mcp {
namespace {

std::string member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A note naming what a block holds, for the kinds that are not text.
std::string note(const std::string& kind, const std::string& detail) {
    return detail.empty() ? fmt::format("[{}]", kind) : fmt::format("[{}: {}]", kind, detail);
}

std::string block_text(const nlohmann::json& block) {
    if (!block.is_object()) return note("unreadable content", "");
    const std::string type = member(block, "type");
    if (type == "text") return member(block, "text");
    if (type == "image" || type == "audio") return note(type, member(block, "mimeType"));
    if (type == "resource_link") {
        const std::string name = member(block, "name");
        const std::string uri = member(block, "uri");
        return note("resource link", name.empty() ? uri : fmt::format("{} <{}>", name, uri));
    }
    if (type == "resource") {
        auto resource = block.find("resource");
        if (resource == block.end() || !resource->is_object()) return note("resource", "");
        if (resource->contains("text") && (*resource)["text"].is_string())
            return (*resource)["text"].get<std::string>();
        return note("resource", member(*resource, "uri"));
    }
    return note(type.empty() ? "content" : type + " content", "");
}

std::string content_text(const nlohmann::json& result) {
    std::string text;
    bool any = false;
    if (auto content = result.find("content"); content != result.end() && content->is_array()) {
        for (const auto& block : *content) {
            if (any) text += '\n';
            text += block_text(block);
            any = true;
        }
    }
    if (!any) {
        if (auto structured = result.find("structuredContent"); structured != result.end())
            return json::to_compact(*structured);
    }
    return text;
}

std::string capped(std::string text) {
    if (text.size() <= FETCH_CONTENT_LIMIT) return utf8_lossy(text);
    return utf8_lossy(utf8_truncate(text, FETCH_CONTENT_LIMIT)) + "... (truncated)";
}

}  // namespace

std::string tool_result_text(const nlohmann::json& call_result) {
    if (!call_result.is_object())
        return tool_error_text("The tool server's result is not an object.");
    const bool is_error = call_result.contains("isError") && call_result["isError"].is_boolean() &&
                          call_result["isError"].get<bool>();
    std::string text = capped(content_text(call_result));
    if (is_error) {
        if (text.empty()) text = "The tool reported an error without a message.";
        return tool_error_text(text);
    }
    return json::to_compact(nlohmann::json{{"content", std::move(text)}});
}

std::string tool_error_text(std::string_view message) {
    return json::to_compact(
        nlohmann::json{{"error", utf8_lossy(utf8_truncate(message, FETCH_CONTENT_LIMIT))}});
}

}  // namespace quorvel::mcp
