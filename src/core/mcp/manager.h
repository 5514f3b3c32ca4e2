// The configured tool servers, alive: each enabled server is started and connected on a
// thread of its own (a slow or broken one delays nothing else), its state kept for the
// Preferences window, its tools named for the model, and its calls run with the user's
// approval. Everything here may be called from any thread.
//
// Example:
//   mcp::McpManager servers;
//   servers.on_status_changed([](const mcp::ServerStatus& s) { post_to_ui(s); });
//   servers.apply(settings.mcp_servers);           // at start-up and after Preferences
//   auto tools = servers.tools();                  // once per turn
//   if (auto* t = tools->find(call.function.name))
//       content = servers.call(*t, call.function.arguments, stop);
//   servers.stop_all();                            // when quitting
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/api/wire.h"
#include "core/mcp/approval.h"
#include "core/mcp/transport.h"
#include "core/result.h"
#include "core/state/app_state.h"

namespace quorvel::mcp {

/// Chat-completions services refuse a request with more functions than this (built-in and
/// external together).
inline constexpr size_t MAX_OFFERED_TOOLS = 128;

enum class ServerPhase {
    Off,         ///< disabled in the settings
    Connecting,  ///< starting, initializing, listing its tools
    Connected,   ///< its tools are offered
    Failed,      ///< did not start, or the connection ended; see `error`
};

/// One configured server's state, as the Preferences window shows it.
struct ServerStatus {
    std::string id;
    std::string name;
    ServerPhase phase = ServerPhase::Off;
    size_t tool_count = 0;  ///< Connected: how many tools it offers
    std::string error;      ///< Failed: why, as one sentence
    std::string server;     ///< Connected: the server's own name and version, when it gave them

    bool operator==(const ServerStatus&) const = default;
};

/// An external tool under the name the model knows it by.
struct ExternalTool {
    std::string model_name;  ///< see core/mcp/tool_names.h
    std::string server_id;
    std::string server_name;
    std::string tool_name;  ///< as the server names it
    std::string description;
    nlohmann::json input_schema;
};

/// The external tools of every connected server at one moment; a turn takes one set at its
/// start and keeps it.
struct ExternalToolSet {
    std::vector<ExternalTool> tools;

    /// The tool the model calls by this name, or nullptr.
    const ExternalTool* find(std::string_view model_name) const;
    /// Catalogue entries for the first `max` tools (logged when some are left out).
    std::vector<ToolDefinition> definitions(size_t max) const;
};

class McpManager {
  public:
    struct Options {
        /// The longest wait for one answer of a server (a tool call included).
        std::chrono::milliseconds request_limit{60'000};
        /// Makes the transport of a server; the default starts the program or speaks HTTP.
        std::function<std::unique_ptr<Transport>(const McpServerConfig&)> make_transport;
        /// The key of a remote server whose settings hold none (see core/mcp/server_keys.h),
        /// looked up on the server's thread at each connect; nullopt: no key. Unset: none.
        std::function<Result<std::optional<std::string>>(const std::string& server_id)> stored_key;
    };

    McpManager();
    explicit McpManager(Options options);
    /// Stops every server (stop_all).
    ~McpManager();
    McpManager(const McpManager&) = delete;
    McpManager& operator=(const McpManager&) = delete;

    /// Takes the configured servers (in settings order): starts the enabled ones that are not
    /// running, stops the ones removed or disabled, restarts the ones whose program, URL,
    /// arguments, environment or key changed. Returns at once; servers start and stop on their
    /// own threads. Ignored after stop_all().
    void apply(const std::vector<McpServerConfig>& servers);

    /// Ends the server's connection and connects again (a disabled server stays off).
    void reconnect(const std::string& id);

    /// Stops every server and waits for them (each takes at most about two seconds, all at
    /// once). Nothing starts afterwards.
    void stop_all();

    /// The state of every configured server, in settings order.
    std::vector<ServerStatus> statuses() const;

    /// Called on a manager thread whenever a server's state changes. Set it before apply().
    void on_status_changed(std::function<void(const ServerStatus&)> listener);

    /// The tools of the connected servers now.
    std::shared_ptr<const ExternalToolSet> tools() const;

    /// Who asks the user before a tool's first call; without one, calls that need asking are
    /// refused.
    void set_approver(std::shared_ptr<ToolApprover> approver);

    /// Called after the user chose "Always Allow", to store the choice in the settings (the
    /// manager keeps it for this run itself).
    void on_always_allow(
        std::function<void(const std::string& server_id, const std::string& tool)> remember);

    /// Runs one call: asks for approval when needed, then calls the tool on its server within
    /// the time limit, honouring `stop` (a stopped or timed-out call is cancelled at the
    /// server). Returns the tool message's content: the result text (tool_result.h) or
    /// {"error": ...}. Never fails.
    std::string call(const ExternalTool& tool, std::string_view arguments, std::stop_token stop);

  private:
    struct Server;
    void run_server(const std::shared_ptr<Server>& server, std::stop_token stop);
    bool connect_server(Server& server, std::stop_token stop);
    void list_tools(Server& server, std::stop_token stop);
    void set_status(Server& server, ServerStatus status);
    void rebuild_tools_locked();
    bool approve(const ExternalTool& tool, const nlohmann::json& arguments, std::stop_token stop,
                 std::string& refusal);
    std::shared_ptr<Server> find_locked(const std::string& id) const;

    Options options_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Server>> servers_;   // in settings order, disabled ones included
    std::vector<std::shared_ptr<Server>> retiring_;  // stopped, their threads still ending
    std::shared_ptr<const ExternalToolSet> tools_;
    std::function<void(const ServerStatus&)> status_listener_;
    std::shared_ptr<ToolApprover> approver_;
    std::function<void(const std::string&, const std::string&)> remember_;
    std::set<std::pair<std::string, std::string>> allowed_;  // (server id, tool) for this run
    bool asking_ = false;                                    // an approval question is open
    std::condition_variable_any asked_;
    bool stopped_ = false;
};

}  // namespace quorvel::mcp
