#include "ui/app/prefetched_secret_store.h"

namespace quorvel::ui {

PrefetchedSecretStore::PrefetchedSecretStore(SecretStore& inner, std::string service,
                                             std::string account)
    : inner_(inner), service_(std::move(service)), account_(std::move(account)) {
    early_ = std::async(std::launch::async, [this] { return inner_.read(service_, account_); });
}

PrefetchedSecretStore::~PrefetchedSecretStore() {
    if (early_.valid()) early_.wait();
}

std::optional<Result<std::string, SecretError>> PrefetchedSecretStore::claim(
    std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (!early_.valid()) return std::nullopt;
    Result<std::string, SecretError> answer = early_.get();  // the future is spent afterwards
    if (service == service_ && account == account_) return answer;
    return std::nullopt;
}

Result<std::string, SecretError> PrefetchedSecretStore::read(std::string_view service,
                                                             std::string_view account) {
    if (auto answer = claim(service, account)) return std::move(*answer);
    return inner_.read(service, account);
}

StatusOf<SecretError> PrefetchedSecretStore::write(std::string_view service,
                                                   std::string_view account,
                                                   std::string_view secret) {
    (void)claim({}, {});  // a write after the early read, never before it
    return inner_.write(service, account, secret);
}

StatusOf<SecretError> PrefetchedSecretStore::remove(std::string_view service,
                                                    std::string_view account) {
    (void)claim({}, {});
    return inner_.remove(service, account);
}

}  // namespace quorvel::ui
