// Asking the user before an external tool runs. The first call of each external tool in a run
// of the program asks; "Allow" lets that tool run until the program ends, "Always Allow" also
// remembers it in the settings (McpServerConfig::always_allowed_tools), "Deny" gives the model
// an error result. The built-in tools never ask.
#pragma once

#include <stop_token>
#include <string>

namespace quorvel::mcp {

enum class Approval {
    Allow,        ///< this call, and later calls of the tool until the program ends
    AlwaysAllow,  ///< as Allow, and remembered in the settings
    Deny,         ///< not this call; the next call asks again
};

/// What the user is asked about. Every text is plain text (never markup).
struct ApprovalRequest {
    std::string server_id;
    std::string server_name;  ///< as the user named the server
    std::string tool_name;    ///< as the server names the tool
    std::string arguments;    ///< the call's arguments as indented JSON, cut at 4 KiB
};

/// The user's side of the question; the UI implements it (a dialog naming the server, the tool
/// and its arguments, with Allow as the default button).
class ToolApprover {
  public:
    virtual ~ToolApprover() = default;
    /// Called on the thread of the turn that wants the call, never on the UI thread; blocks
    /// until the user answers. A stop request (the user stopped the turn, the program quits)
    /// must end the wait, with Deny.
    virtual Approval ask(const ApprovalRequest& request, std::stop_token stop) = 0;
};

}  // namespace quorvel::mcp
