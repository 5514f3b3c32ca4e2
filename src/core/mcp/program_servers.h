// The program's own tool servers: one manager for the whole run, started from the settings when
// the program starts, reached by every chat turn, stopped when the program quits.
//
// Example (start-up and quit):
//   mcp::start_program_servers(state);   // returns at once; the servers start on their threads
//   ...
//   mcp::stop_program_servers();         // in the quit sequence
#pragma once

#include <memory>
#include <string>

#include "core/mcp/manager.h"
#include "core/platform.h"
#include "core/state/app_state.h"

namespace quorvel::mcp {

/// Makes the program's manager, hands it the servers of the settings and has every "Always
/// Allow" the user chooses written to the settings. Remote servers whose settings hold no key
/// use the one `secrets` keeps for them (core/mcp/server_keys.h); `secrets` must stay until
/// stop_program_servers. Returns the manager (for the Preferences window, which also calls
/// apply() after a change).
std::shared_ptr<McpManager> start_program_servers(const SharedState& state,
                                                  SecretStore* secrets = nullptr);

/// The program's manager; null before start_program_servers and after stop_program_servers.
std::shared_ptr<McpManager> program_servers();

/// Stops every server of the program (all at once, at most about two seconds) and lets the
/// manager go.
void stop_program_servers();

/// Adds the tool to the server's always-allowed tools in the settings and writes the settings
/// file; a failed write is logged (the choice still holds until the program ends).
void remember_always_allowed(const SharedState& state, const std::string& server_id,
                             const std::string& tool);

}  // namespace quorvel::mcp
