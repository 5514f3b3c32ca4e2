#include "core/keyring/api_key.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {}  // namespace

std::string SecretError::message() const {
    switch (kind) {
        case SecretErrorKind::PlatformFailure:
            return fmt::format("Platform secure storage failure: {}", detail);
        case SecretErrorKind::NoStorageAccess:
            return fmt::format("Couldn't access platform secure storage: {}", detail);
        case SecretErrorKind::NoEntry:
            return "No matching entry found in secure storage";
        case SecretErrorKind::BadEncoding:
            return "Data is not UTF-8 encoded";
        case SecretErrorKind::TooLong:
            return fmt::format("Attribute {} is longer than platform limit", detail);
        case SecretErrorKind::Invalid:
            return fmt::format("Attribute {}", detail);
        case SecretErrorKind::Ambiguous:
            return fmt::format("Entry is matched by {} credentials", detail);
    }
    return detail;
}

std::string SecretError::diagnostic() const {
    switch (kind) {
        case SecretErrorKind::PlatformFailure:
            return fmt::format("PlatformFailure({})", debug_quoted(detail));
        case SecretErrorKind::NoStorageAccess:
            return fmt::format("NoStorageAccess({})", debug_quoted(detail));
        case SecretErrorKind::NoEntry:
            return "NoEntry";
        case SecretErrorKind::BadEncoding:
            return "BadEncoding";
        case SecretErrorKind::TooLong:
            return fmt::format("TooLong({})", debug_quoted(detail));
        case SecretErrorKind::Invalid:
            return fmt::format("Invalid({})", debug_quoted(detail));
        case SecretErrorKind::Ambiguous:
            return fmt::format("Ambiguous({})", debug_quoted(detail));
    }
    return detail;
}

ApiKeyLoad load_api_key(SecretStore& store) {
    log_err("[KEYRING] Attempting to load API key...");
    auto result = store.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    if (auto* error = std::get_if<SecretError>(&result)) {
        if (error->kind == SecretErrorKind::NoEntry) {
            log_err("[KEYRING] No entry found in keyring");
            return {};
        }
        log_err("[KEYRING] Error loading API key: {}", error->diagnostic());
        return {std::nullopt, *error};
    }
    std::string& key = std::get<std::string>(result);
    if (!is_valid_utf8(key)) {
        SecretError error{SecretErrorKind::BadEncoding, ""};
        log_err("[KEYRING] Error loading API key: {}", error.diagnostic());
        return {std::nullopt, error};
    }
    log_err("[KEYRING] Successfully loaded API key ({} chars)", key.size());
    return {std::move(key), std::nullopt};
}

std::optional<SecretError> save_api_key(SecretStore& store, std::string_view key) {
    log_err("[KEYRING] Attempting to save API key ({} chars)...", key.size());
    if (auto error = store.write(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, key)) {
        log_err("[KEYRING] Failed to save API key: {}", error->diagnostic());
        return error;
    }
    log_err("[KEYRING] Successfully saved API key to keyring");
    return std::nullopt;
}

std::optional<SecretError> delete_api_key(SecretStore& store) {
    auto error = store.remove(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    if (error && error->kind == SecretErrorKind::NoEntry) return std::nullopt;
    return error;
}

}  // namespace quorvel
