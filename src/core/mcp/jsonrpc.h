// JSON-RPC 2.0 messages as the Model Context Protocol uses them: one JSON object per message,
// read under the program's strict JSON rules, written compact (one line, no line breaks).
//
// Example:
//   std::string out = mcp::request_text(7, "tools/list", nlohmann::json::object());
//   auto in = mcp::read_message(R"({"jsonrpc":"2.0","id":7,"result":{"tools":[]}})");
//   if (in && in->kind == mcp::MessageKind::Result) use(in->result);
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::mcp {

/// The longest message the program reads from a tool server, in bytes: the same bound as one
/// line of a chat answer's event stream. A longer one ends the connection.
inline constexpr size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

/// Error codes of JSON-RPC 2.0 that the client sends.
inline constexpr int64_t METHOD_NOT_FOUND = -32601;

enum class MessageKind {
    Request,       ///< a method call with an id, to be answered
    Notification,  ///< a method call without an id
    Result,        ///< the success answer to a request
    Error,         ///< the failure answer to a request (its id may be null)
};

/// One message, whatever its kind; the fields its kind does not use are null or empty.
struct Message {
    MessageKind kind = MessageKind::Notification;
    nlohmann::json id;      ///< an integer or a string; null for notifications
    std::string method;     ///< requests and notifications
    nlohmann::json params;  ///< requests and notifications; null when absent
    nlohmann::json result;  ///< results
    int64_t error_code = 0;
    std::string error_message;  ///< errors
};

/// Reads one message. It must be a JSON object with "jsonrpc": "2.0" and the members of
/// exactly one kind; an id must be an integer or a string; unknown members are skipped.
Result<Message> read_message(std::string_view text);

/// A request: {"jsonrpc":"2.0","id":id,"method":method,"params":params} (params left out when
/// null).
std::string request_text(int64_t id, std::string_view method, const nlohmann::json& params);

/// A notification: {"jsonrpc":"2.0","method":method,"params":params} (params left out when
/// null).
std::string notification_text(std::string_view method, const nlohmann::json& params);

/// The success answer to a server's request.
std::string result_text(const nlohmann::json& id, const nlohmann::json& result);

/// The failure answer to a server's request.
std::string error_text(const nlohmann::json& id, int64_t code, std::string_view message);

}  // namespace quorvel::mcp
