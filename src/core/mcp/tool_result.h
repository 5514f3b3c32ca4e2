// What the model gets back from an external tool: the text of the server's result, with a
// short note for content it cannot read here (images, audio, binary resources), cut like a
// fetched web page; a failed call becomes {"error": ...} as every tool failure does.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quorvel::mcp {

/// The result text of a tools/call answer: {"content": text} when it succeeded, {"error": text}
/// when the server marked it isError. The text joins the text blocks (and the text of embedded
/// resources) with line breaks, puts a note such as "[image: image/png]" in place of other
/// blocks, and falls back to the structured content as JSON when there is no block at all. A
/// text longer than the web page tool's limit is cut there and ends in "... (truncated)".
std::string tool_result_text(const nlohmann::json& call_result);

/// {"error": message} as compact JSON.
std::string tool_error_text(std::string_view message);

}  // namespace quorvel::mcp
