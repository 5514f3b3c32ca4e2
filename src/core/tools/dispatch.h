// Running one tool call the model asked for, and the conventions every tool shares for its
// arguments. Whatever happens, the outcome is a "tool" message for the model.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api/wire.h"
#include "core/mcp/manager.h"
#include "core/result.h"

namespace quorvel {

/// Runs the call and returns the message with role "tool", the result as compact JSON (keys
/// sorted; {"error": message} on failure) and the call's id. Never fails.
ChatMessage execute_tool_call(const ToolCall& call,
                              const std::optional<std::string>& default_calendar_uid,
                              bool restrict_to_public_ips);

/// Runs a call of an external tool on its server, asking the user first where that is due
/// (mcp::McpManager::call), and returns the message with role "tool" as execute_tool_call
/// does. A stop request ends the call (and cancels it at the server). Never fails.
ChatMessage execute_external_tool_call(const ToolCall& call, const mcp::ExternalTool& tool,
                                       mcp::McpManager& servers, std::stop_token stop);

/// A required text parameter: must be present and a JSON string, else
/// "Missing required parameter: {name}".
Result<std::string> required_text(const nlohmann::json& args, std::string_view name);

/// An optional text parameter: the empty text unless present and a JSON string.
std::string optional_text(const nlohmann::json& args, std::string_view name);

/// An optional count: a non-negative integer, lowered to `maximum`; otherwise `fallback`.
uint64_t optional_count(const nlohmann::json& args, std::string_view name, uint64_t fallback,
                        uint64_t maximum);

/// The date-and-time tool: the local date and time now, as an object.
nlohmann::json now_tool();

}  // namespace quorvel
