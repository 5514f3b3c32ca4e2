#include "ui/app/keyring_calls.h"

#include "core/keyring/api_key.h"

namespace quorvel::ui {

StoredKey loadStoredKey(SecretStore& store) {
    ApiKeyLoad loaded = load_api_key(store);
    if (!loaded) return {std::nullopt, loaded.error().message()};
    return {std::move(*loaded), std::nullopt};
}

std::optional<std::string> saveStoredKey(SecretStore& store, std::string_view key) {
    if (auto saved = save_api_key(store, key); !saved) return saved.error().message();
    return std::nullopt;
}

}  // namespace quorvel::ui
