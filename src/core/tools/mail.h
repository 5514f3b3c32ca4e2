// The mail tools: a draft in the default mail client through a mailto URL, and four readers of
// the Mail application through AppleScript run by `osascript` (absent on Linux, where those
// report that it cannot be started).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel {

/// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode(std::string_view text);

/// Text made safe inside an AppleScript string literal: backslashes doubled and a backslash
/// before every double quote, so no text can end the literal early.
std::string escape_applescript_string(std::string_view text);

/// Runs `osascript -e script` (found on the search path) and returns its standard output, or
/// why it could not be started. A script still running after `limit` is killed.
Result<std::string> run_osascript(const std::string& script,
                                  std::chrono::seconds limit = std::chrono::seconds(60));

/// The output as UTF-8 (invalid bytes replaced), trimmed, split at every ", ".
std::vector<std::string> split_script_output(std::string_view output);

Result<nlohmann::json> email_compose(const nlohmann::json& args);
nlohmann::json email_check_availability();
Result<nlohmann::json> email_list_accounts();
Result<nlohmann::json> email_get_recent(const nlohmann::json& args);
Result<nlohmann::json> email_search(const nlohmann::json& args);

}  // namespace quorvel
