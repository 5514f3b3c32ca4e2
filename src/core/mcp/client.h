// The client side of the Model Context Protocol over one transport: the initialize exchange,
// the tool list (every page), tool calls, pings, and cancellation of a request the user stops.
// Requests of several threads may be under way at once; each waits for its own answer.
//
// Example:
//   mcp::Client client(std::make_unique<mcp::StdioTransport>(config), {.label = "everything"});
//   client.on_tools_changed([&] { wake_up(); });
//   if (auto info = client.connect(stop); !info) log(info.error().message);
//   auto tools = client.list_tools(stop);
//   auto result = client.call_tool("echo", {{"message", "hi"}}, stop);
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/mcp/jsonrpc.h"
#include "core/mcp/log_budget.h"
#include "core/mcp/transport.h"
#include "core/result.h"

namespace quorvel::mcp {

/// The protocol revisions this client speaks, newest first; it asks for the first.
inline constexpr const char* PROTOCOL_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};

/// The most tools kept from one server; a longer list is cut (and the cut logged).
inline constexpr size_t MAX_TOOLS = 10'000;

struct ClientOptions {
    std::string label;  ///< the server's name, for log lines and messages
    /// The longest wait for one answer (the initialize exchange and each page of the tool list
    /// included).
    std::chrono::milliseconds request_limit{60'000};
};

/// What went wrong with a request.
struct RequestError {
    enum class Kind {
        Stopped,   ///< the stop token fired (a cancellation was sent)
        TimedOut,  ///< no answer within the limit (a cancellation was sent)
        Closed,    ///< the connection is over
        Failed,    ///< the message could not be sent or its answer could not be used
        Server,    ///< the server answered with a JSON-RPC error
    };
    Kind kind = Kind::Failed;
    std::string message;
    int64_t code = 0;  ///< Server only
};

/// What the server said about itself when it was initialized.
struct ServerInfo {
    std::string protocol_version;
    std::string name;  ///< serverInfo.name, may be empty
    std::string version;
    bool has_tools = false;  ///< it offers tools at all
};

/// One tool as the server lists it.
struct ToolInfo {
    std::string name;
    std::string title;  ///< empty when it has none
    std::string description;
    nlohmann::json input_schema;  ///< a JSON object
};

/// One page of the tool list.
struct ToolPage {
    std::vector<ToolInfo> tools;  ///< at most the room given
    size_t skipped = 0;           ///< entries without a usable name, left out
    bool cut = false;             ///< entries beyond the room were left out
    std::string next_cursor;      ///< empty on the last page
};

/// Reads the result of a tools/list request: it must hold a "tools" array. A name must be valid
/// UTF-8 of 1 to 1024 bytes; a missing or malformed input schema is taken as "no parameters",
/// so the tool still works for a model that calls it without any. At most `room` tools are
/// kept.
Result<ToolPage, RequestError> read_tool_page(const nlohmann::json& result, size_t room);

class Client {
  public:
    Client(std::unique_ptr<Transport> transport, ClientOptions options);
    /// Closes the transport.
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Called (on a transport thread; keep it short) whenever the server says its tool list
    /// changed, also before connect() has returned. Set before connect().
    void on_tools_changed(std::function<void()> handler) { tools_changed_ = std::move(handler); }
    /// Called once when the connection ends by itself (not by close()), with the reason.
    void on_closed(std::function<void(const std::string&)> handler) {
        closed_handler_ = std::move(handler);
    }

    /// Opens the transport and runs the initialize exchange: offers the newest revision, takes
    /// the one the server answers with when this client speaks it (otherwise fails), then says
    /// it is initialized.
    Result<ServerInfo, RequestError> connect(std::stop_token stop);

    /// Every page of the tool list; at most MAX_TOOLS tools, entries without a usable name
    /// skipped. A cut list is logged.
    Result<std::vector<ToolInfo>, RequestError> list_tools(std::stop_token stop);

    /// Calls a tool and returns the server's result object (content, isError, ...).
    Result<nlohmann::json, RequestError> call_tool(const std::string& name,
                                                   const nlohmann::json& arguments,
                                                   std::stop_token stop);

    /// Asks whether the server is alive.
    Result<nlohmann::json, RequestError> ping(std::stop_token stop);

    /// Any request: its result, or why there is none. On a stop or a time-out a cancellation
    /// is sent for it (never for initialize, which the protocol does not let a client cancel).
    Result<nlohmann::json, RequestError> request(const std::string& method,
                                                 const nlohmann::json& params,
                                                 std::stop_token stop);

    /// Ends the connection; waiting requests end with Closed. Safe to call more than once.
    void close();

    /// Whether the connection has ended (by itself or by close()).
    bool is_closed() const;

  private:
    struct Pending;
    void handle(std::string_view text);
    void answer(Message&& message);
    void closed(const std::string& why);
    void cancel(int64_t id, const char* reason);
    Result<nlohmann::json, RequestError> request_until(const std::string& method,
                                                       const nlohmann::json& params,
                                                       std::stop_token stop,
                                                       Clock::time_point deadline);

    std::unique_ptr<Transport> transport_;
    ClientOptions options_;
    std::function<void()> tools_changed_;
    std::function<void(const std::string&)> closed_handler_;
    LogBudget log_budget_;

    mutable std::mutex mutex_;
    std::condition_variable_any answered_;
    std::map<int64_t, std::shared_ptr<Pending>> pending_;
    int64_t next_id_ = 1;
    bool closed_ = false;
    std::string closed_why_;
    std::atomic<bool> close_called_{false};
};

/// A time limit as text: "60 seconds", "1 second", "500 ms".
std::string limit_text(std::chrono::milliseconds limit);

/// The text of a request error for the model and the log, naming the server:
/// "The tool server everything did not answer within 60 seconds".
std::string describe(const RequestError& error, const std::string& server,
                     std::chrono::milliseconds limit);

}  // namespace quorvel::mcp
