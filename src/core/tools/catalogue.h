// The tools offered to the model: which definitions travel with a request.
#pragma once

#include <vector>

#include "core/api/wire.h"
#include "core/mcp/manager.h"
#include "core/state/app_state.h"

namespace quorvel {

/// The definitions for the enabled groups, in a fixed order: calendar (four tools), e-mail,
/// date and time, web fetch. Empty when every group is off.
std::vector<ToolDefinition> build_tool_definitions(const BuiltInToolsSettings& flags);

/// The same, followed by the tools of the connected tool servers (named as
/// core/mcp/tool_names.h says), at most mcp::MAX_OFFERED_TOOLS entries in all.
std::vector<ToolDefinition> build_tool_definitions(const BuiltInToolsSettings& flags,
                                                   const mcp::ExternalToolSet& external);

}  // namespace quorvel
