// Start-up reads the API key long before it needs it: the keyring's answer arrives while the
// application object connects to the display, instead of after it.
#pragma once

#include <future>
#include <mutex>
#include <string>

#include "core/platform.h"

namespace quorvel::ui {

/// A SecretStore over `inner` whose first read of (`service`, `account`) was started at
/// construction on a thread of its own; that read answers from it. Every other call goes to
/// `inner` once the early read is done. `inner` must outlive this store.
class PrefetchedSecretStore final : public SecretStore {
  public:
    PrefetchedSecretStore(SecretStore& inner, std::string service, std::string account);
    ~PrefetchedSecretStore() override;

    Result<std::string, SecretError> read(std::string_view service,
                                          std::string_view account) override;
    StatusOf<SecretError> write(std::string_view service, std::string_view account,
                                std::string_view secret) override;
    StatusOf<SecretError> remove(std::string_view service, std::string_view account) override;

  private:
    // The early read's answer if it is still unclaimed and for these names; waits for it.
    std::optional<Result<std::string, SecretError>> claim(std::string_view service,
                                                          std::string_view account);

    SecretStore& inner_;
    std::string service_, account_;
    std::mutex mutex_;
    std::future<Result<std::string, SecretError>> early_;
};

}  // namespace quorvel::ui
