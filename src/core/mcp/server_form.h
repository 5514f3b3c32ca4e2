// A tool server's settings as the user types them: arguments one per line, the environment as
// KEY=VALUE lines, and the checks a server must pass before it is kept.
//
// Example (the server dialog):
//   auto env = parse_environment(text);   // Result: the variables, or which line is wrong
//   if (Status ok = check_server(config); !ok) show(ok.error());
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/state/app_state.h"

namespace quorvel::mcp {

/// One argument per line, each trimmed of surrounding whitespace; blank lines are skipped.
std::vector<std::string> parse_arguments(std::string_view text);

/// The arguments one per line, as parse_arguments reads them back.
std::string arguments_text(const std::vector<std::string>& args);

/// KEY=VALUE lines (blank lines skipped): KEY is a variable name (letters, digits and "_", not
/// starting with a digit), VALUE everything after the first "=". An error names the first
/// line that is not of that form.
Result<std::map<std::string, std::string>> parse_environment(std::string_view text);

/// The variables as KEY=VALUE lines, as parse_environment reads them back.
std::string environment_text(const std::map<std::string, std::string>& env);

/// Whether the server can be kept: a name; for a local server a program; for a remote one an
/// http or https URL. The error is a sentence for the user.
Status check_server(const McpServerConfig& server);

/// Whether two settings reach the same server the same way (kind, address, arguments,
/// environment and key alike).
bool same_connection(const McpServerConfig& a, const McpServerConfig& b);

/// The server of that id in `servers`, or nullptr.
const McpServerConfig* find_server(const std::vector<McpServerConfig>& servers,
                                   std::string_view id);

/// A new server's id: its name in lower case with other characters than letters and digits as
/// "-", made unique among `taken` with "-2", "-3", ...
std::string new_server_id(std::string_view name, const std::vector<std::string>& taken);

}  // namespace quorvel::mcp
