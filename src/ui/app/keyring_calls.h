// The one place where the window code calls the API-key store, in the shape the login gate and
// the login dialog need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace quorvel::ui {

/// What the keyring holds: a key (possibly empty), nothing, or an error message for the log.
struct StoredKey {
    std::optional<std::string> key;
    std::optional<std::string> error;  ///< the error's message; never set together with key
};

/// Loads the stored key (the store logs its own lines). Blocks: keyring I/O.
StoredKey loadStoredKey(SecretStore& store);

/// Saves the key; the error's message for the user on failure. Blocks: keyring I/O.
std::optional<std::string> saveStoredKey(SecretStore& store, std::string_view key);

}  // namespace quorvel::ui
