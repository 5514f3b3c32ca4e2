// The user's API key in the desktop's secret store: one secret under service
// "quorvel-desktop", account "api_key". Log lines give byte lengths, never the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace quorvel {

inline constexpr std::string_view KEYCHAIN_SERVICE = "quorvel-desktop";
inline constexpr std::string_view KEYCHAIN_ACCOUNT = "api_key";

/// What load_api_key found: a key (possibly empty), nothing (nullopt), or an error (never
/// NoEntry).
using ApiKeyLoad = Result<std::optional<std::string>, SecretError>;

/// Reads the stored key. An empty stored key is a key of length 0; bytes that are not UTF-8
/// are a BadEncoding error.
ApiKeyLoad load_api_key(SecretStore& store);

/// Stores the key, replacing the one stored before.
StatusOf<SecretError> save_api_key(SecretStore& store, std::string_view key);

/// Removes the stored key; nothing stored counts as success. Logs nothing.
StatusOf<SecretError> delete_api_key(SecretStore& store);

}  // namespace quorvel
