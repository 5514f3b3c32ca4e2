// What the core needs from the desktop it runs on. The Linux implementations live in
// src/platform/linux; tests may substitute their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel {

/// Kinds of secret-store failure.
enum class SecretErrorKind {
    PlatformFailure,  ///< the store failed; detail says how
    NoStorageAccess,  ///< the store cannot be reached or is locked
    NoEntry,          ///< nothing stored under that name
    BadEncoding,      ///< the stored bytes are not UTF-8
    TooLong,          ///< an attribute exceeds the store's limit
    Invalid,          ///< an attribute is invalid
    Ambiguous,        ///< more than one stored item matches
};

struct SecretError {
    SecretErrorKind kind;
    std::string detail;  ///< the store's own description (empty for NoEntry)

    /// The text for the user, e.g. "Couldn't access platform secure storage: {detail}".
    std::string message() const;
    /// The form for log lines, naming the kind, e.g. NoStorageAccess("keyring is locked").
    std::string diagnostic() const;
};

/// A value of T, or a SecretError.
template <class T>
using SecretResult = std::variant<T, SecretError>;

/// A per-user store of secrets, each named by a service and an account. Secrets are bytes.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    /// The secret's bytes; NoEntry when nothing is stored.
    virtual SecretResult<std::string> read(std::string_view service, std::string_view account) = 0;
    /// Stores the bytes, replacing any secret stored under the same name.
    virtual std::optional<SecretError> write(std::string_view service, std::string_view account,
                                             std::string_view secret) = 0;
    /// Removes the secret; NoEntry when nothing was stored.
    virtual std::optional<SecretError> remove(std::string_view service, std::string_view account) = 0;
};

}  // namespace quorvel
