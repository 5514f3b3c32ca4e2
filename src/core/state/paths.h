// Where the program keeps its files, and how a conversation's file is named.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/state/app_state.h"

namespace quorvel {

/// The user's home folder ($HOME, else the password database), or empty when unknown.
std::filesystem::path home_dir();

/// $XDG_CONFIG_HOME/quorvel-desktop/settings.json, with ~/.config when the variable is unset or
/// relative, and "./quorvel-desktop/settings.json" when there is no home.
std::filesystem::path settings_path();

/// ~/.quorvel-desktop, or ./.quorvel-desktop when there is no home.
std::filesystem::path conversations_dir();

/// The title as a file-name part: letters, digits, "-" and "_" kept (A-Z lowered), whitespace
/// to "-", anything else to "_", cut to 50 characters. Example: "Hello World!" -> "hello-world_".
std::string title_slug(std::string_view title);

/// conversations_dir() / "{:04}-{slug}.json", e.g. 0003-new-conversation.json.
std::filesystem::path conversation_file_path(const Conversation& conversation);

}  // namespace quorvel
