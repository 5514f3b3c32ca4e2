#include "core/mcp/server_keys.h"

#include "core/keyring/api_key.h"

namespace quorvel::mcp {

std::string server_key_account(std::string_view server_id) {
    return "mcp_server:" + std::string(server_id);
}

Result<std::optional<std::string>, SecretError> load_server_key(SecretStore& store,
                                                                std::string_view server_id) {
    auto key = store.read(KEYCHAIN_SERVICE, server_key_account(server_id));
    if (key) return std::optional<std::string>(std::move(*key));
    if (key.error().kind == SecretErrorKind::NoEntry) return std::optional<std::string>();
    return key.error();
}

StatusOf<SecretError> save_server_key(SecretStore& store, std::string_view server_id,
                                      std::string_view key) {
    return store.write(KEYCHAIN_SERVICE, server_key_account(server_id), key);
}

StatusOf<SecretError> delete_server_key(SecretStore& store, std::string_view server_id) {
    auto removed = store.remove(KEYCHAIN_SERVICE, server_key_account(server_id));
    if (!removed && removed.error().kind == SecretErrorKind::NoEntry) return {};
    return removed;
}

Status apply_server_key_changes(SecretStore& store, const std::vector<ServerKeyChange>& changes) {
    for (const ServerKeyChange& change : changes) {
        const auto done = change.key ? save_server_key(store, change.server_id, *change.key)
                                     : delete_server_key(store, change.server_id);
        if (!done) return fail(done.error().message());
    }
    return {};
}

}  // namespace quorvel::mcp
