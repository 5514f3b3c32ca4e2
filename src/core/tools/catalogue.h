// The tools offered to the model: which definitions travel with a request.
#pragma once

#include <vector>

#include "core/api/wire.h"
#include "core/state/app_state.h"

namespace quorvel {

/// The definitions for the enabled groups, in a fixed order: calendar (four tools), e-mail,
/// date and time, web fetch. Empty when every group is off.
std::vector<ToolDefinition> build_tool_definitions(const BuiltInToolsSettings& flags);

}  // namespace quorvel
