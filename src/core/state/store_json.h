// The JSON form of the settings file and of a conversation file (pretty, keys in declared
// order, every settings key always written with null for absent values).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/state/app_state.h"

namespace quorvel {

std::string encode_settings(const AppSettings& settings);
Result<AppSettings> decode_settings(const std::string& text);

std::string encode_conversation(const Conversation& conversation);
Result<Conversation> decode_conversation(const std::string& text);

/// What decode_conversation gives, under the same rules and with the same errors, but with the
/// messages left in `file` (the file `text` came from): counted, not kept. See UnreadMessages.
Result<Conversation> decode_conversation_leaving_messages(const std::string& text,
                                                          const std::filesystem::path& file);

}  // namespace quorvel
