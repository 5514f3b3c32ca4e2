#include "core/keyring/api_key.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

// The matching items as a list: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items) {
        if (out.size() > 1) out += ", ";
        out += debug_quoted(item);
    }
    return out + "]";
}

}  // namespace

SecretError SecretError::too_long(std::string attribute, uint32_t limit) {
    SecretError e(SecretErrorKind::TooLong);
    e.attribute = std::move(attribute);
    e.limit = limit;
    return e;
}

SecretError SecretError::invalid(std::string attribute, std::string reason) {
    SecretError e(SecretErrorKind::Invalid, std::move(reason));
    e.attribute = std::move(attribute);
    return e;
}

SecretError SecretError::ambiguous(std::vector<std::string> matches) {
    SecretError e(SecretErrorKind::Ambiguous);
    e.matches = std::move(matches);
    return e;
}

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
            return fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                               attribute, limit);
        case SecretErrorKind::Invalid:
            return fmt::format("Attribute {} is invalid: {}", attribute, detail);
        case SecretErrorKind::Ambiguous:
            return fmt::format("Entry is matched by {} credentials: {}", matches.size(),
                               quoted_list(matches));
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
            return fmt::format("TooLong({}, {})", debug_quoted(attribute), limit);
        case SecretErrorKind::Invalid:
            return fmt::format("Invalid({}, {})", debug_quoted(attribute), debug_quoted(detail));
        case SecretErrorKind::Ambiguous:
            return fmt::format("Ambiguous({})", quoted_list(matches));
    }
    return detail;
}

ApiKeyLoad load_api_key(SecretStore& store) {
    log_err("[KEYRING] Attempting to load API key...");
    auto result = store.read(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    if (!result) {
        if (result.error().kind == SecretErrorKind::NoEntry) {
            log_err("[KEYRING] No entry found in keyring");
            return std::optional<std::string>();
        }
        log_err("[KEYRING] Error loading API key: {}", result.error().diagnostic());
        return result;
    }
    std::string& key = *result;
    if (!is_valid_utf8(key)) {
        SecretError error{SecretErrorKind::BadEncoding};
        log_err("[KEYRING] Error loading API key: {}", error.diagnostic());
        return error;
    }
    log_err("[KEYRING] Successfully loaded API key ({} chars)", key.size());
    return std::optional<std::string>(std::move(key));
}

StatusOf<SecretError> save_api_key(SecretStore& store, std::string_view key) {
    log_err("[KEYRING] Attempting to save API key ({} chars)...", key.size());
    auto saved = store.write(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT, key);
    if (!saved) {
        log_err("[KEYRING] Failed to save API key: {}", saved.error().diagnostic());
        return saved;
    }
    log_err("[KEYRING] Successfully saved API key to keyring");
    return {};
}

StatusOf<SecretError> delete_api_key(SecretStore& store) {
    auto removed = store.remove(KEYCHAIN_SERVICE, KEYCHAIN_ACCOUNT);
    if (!removed && removed.error().kind == SecretErrorKind::NoEntry) return {};
    return removed;
}

}  // namespace quorvel
