// The secret store on the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC), spoken to
// over D-Bus with secrets encrypted in transit.
#pragma once

#include <chrono>

#include "core/platform.h"

namespace quorvel {

/// Keeps each secret as one item of the default collection with the attributes "service" and
/// "account" (items libsecret stored under the same names are read and replaced). A locked item or
/// collection is reported as NoStorageAccess, never as NoEntry, and never unlocked; several
/// matching items as Ambiguous (listing their object paths); a name with a NUL byte or invalid
/// UTF-8 as Invalid. A confirmation the service asks of the user is awaited; turned down, it is
/// NoStorageAccess. No call waits longer than `timeout` for the service (or the user). Secrets
/// travel encrypted ("dh-ietf1024-sha256-aes128-cbc-pkcs7"), in plain only with a service that
/// offers nothing else. Safe to use from any thread: each call has a bus connection of its own.
class SecretServiceStore final : public SecretStore {
  public:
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
