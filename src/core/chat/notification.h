// What a finished answer announces on the desktop.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view NOTIFICATION_TITLE = "Quorvel responded";

/// The answer shortened for a notification: unchanged up to 100 bytes, else its first bytes
/// (at most 97, never cutting a character in two) and "...".
std::string truncate_preview(std::string_view text);

}  // namespace quorvel
