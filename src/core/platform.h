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
    virtual std::optional<SecretError> remove(std::string_view service,
                                              std::string_view account) = 0;
};

/// The chat window as the chat turn sees it: the page of the tab selected at the moment of each
/// call. Calls may come from any thread; the window applies them in order on its own thread.
class ChatView {
  public:
    virtual ~ChatView() = default;
    /// Removes the progress bubble, if one is shown.
    virtual void remove_indicator() = 0;
    /// Shows a progress bubble with this label.
    virtual void show_indicator(std::string label) = 0;
    /// Replaces a shown progress bubble by one with this label; does nothing when none is shown.
    virtual void replace_indicator_if_shown(std::string label) = 0;
    /// Appends a message bubble; `from_user` selects the user's style.
    virtual void add_bubble(std::string sender, std::string text, bool from_user) = 0;
};

/// Desktop notifications. Sending never waits and never fails loudly.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace quorvel
