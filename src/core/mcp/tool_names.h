// The names under which external tools are offered to the model. A model's function names
// must match ^[a-zA-Z0-9_-]{1,64}$ and be unique in a request, while servers name their tools
// freely and two servers may well both have a "search".
//
// A tool is offered as "{server}__{tool}": the server's name and the tool's name with every
// run of other characters turned into one "_", the server part at most 24 bytes (taking a
// "_2", "_3", ... when two servers come out the same), the whole at most 64 bytes (a long tool
// name is cut and keeps a short hash of itself). No built-in tool name holds "__", so no
// external name can equal one; a name that still comes out twice takes "_2", "_3", ...
//
// Example:
//   model_tool_names({{"My Files", {"read file", "list"}}}, {"now"})
//     == {{"My_Files__read_file", "My_Files__list"}}
#pragma once

#include <set>
#include <string>
#include <vector>

namespace quorvel::mcp {

/// A server's name and the names of its tools, as the server lists them.
struct ServerToolNames {
    std::string server;
    std::vector<std::string> tools;
};

/// The name of every tool for the model, in the same shape as the input. `reserved` holds the
/// names already taken (the built-in tools); no result equals one of them or another result.
std::vector<std::vector<std::string>> model_tool_names(const std::vector<ServerToolNames>& servers,
                                                       const std::set<std::string>& reserved);

/// Whether a name is one the model accepts: 1 to 64 of [a-zA-Z0-9_-].
bool is_valid_model_tool_name(std::string_view name);

}  // namespace quorvel::mcp
