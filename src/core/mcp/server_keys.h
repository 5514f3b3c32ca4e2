// A remote tool server's key in the desktop's secret store, so that it is never written to the
// settings file: one secret per server under service "quorvel-desktop", account
// "mcp_server:{server id}". A key that a settings file already holds keeps working and wins
// over a stored one. Log lines never show a key.
//
// Example (on a worker thread, never the UI thread):
//   if (auto key = load_server_key(keyring, "search"); key && *key) use(**key);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace quorvel::mcp {

/// The secret store's account name of a server's key.
std::string server_key_account(std::string_view server_id);

/// The stored key of the server; nullopt when none is stored.
Result<std::optional<std::string>, SecretError> load_server_key(SecretStore& store,
                                                                std::string_view server_id);

/// Stores the key, replacing one stored before.
StatusOf<SecretError> save_server_key(SecretStore& store, std::string_view server_id,
                                      std::string_view key);

/// Removes the stored key; nothing stored counts as success.
StatusOf<SecretError> delete_server_key(SecretStore& store, std::string_view server_id);

/// A change of one server's stored key: a new key, or its removal.
struct ServerKeyChange {
    std::string server_id;
    std::optional<std::string> key;  ///< nullopt: remove the stored key
};

/// Makes the changes in order; stops at the first failure, whose error says why.
Status apply_server_key_changes(SecretStore& store, const std::vector<ServerKeyChange>& changes);

}  // namespace quorvel::mcp
