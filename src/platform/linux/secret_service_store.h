// The secret store on the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret, which unlocks keyrings, creates the default one, shows the keyring's prompts and
// encrypts secrets in transit.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/platform.h"

namespace quorvel {

/// Keeps each secret as one item with the attributes "service" and "account" (schema
/// "org.freedesktop.Secret.Generic", label "Quorvel Desktop API key"), in the default collection
/// when it creates one. A locked item is unlocked first, which lets the keyring ask the user for
/// its password; a keyring that stays locked is NoStorageAccess, never NoEntry. A missing default
/// collection is created (the keyring asks for a password for it). Writing leaves exactly one
/// matching item. Several matching items read as Ambiguous (listing their object paths); a name
/// with a NUL byte or invalid UTF-8 is Invalid; a secret over MAX_SECRET_BYTES is refused.
///
/// Every call blocks its thread: never call it on the UI thread. It waits for the keyring at
/// most `timeout` at a time, except while the keyring asks the user something: a prompt waits as
/// long as the user needs, and the time starts anew when it is answered. Safe to use from any
/// thread.
class SecretServiceStore final : public SecretStore {
  public:
    /// The largest secret stored or read: an API key is a few hundred bytes, and whatever is
    /// stored is sent with every request.
    static constexpr std::size_t MAX_SECRET_BYTES = 64 * 1024;

    explicit SecretServiceStore(std::chrono::milliseconds timeout = std::chrono::seconds(10))
        : timeout_(timeout) {}

    Result<std::string, SecretError> read(std::string_view service,
                                          std::string_view account) override;
    StatusOf<SecretError> write(std::string_view service, std::string_view account,
                                std::string_view secret) override;
    StatusOf<SecretError> remove(std::string_view service, std::string_view account) override;

  private:
    std::chrono::milliseconds timeout_;
};

}  // namespace quorvel
