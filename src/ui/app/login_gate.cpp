#include "ui/app/login_gate.h"

#include "core/keyring/api_key.h"
#include "core/log.h"
#include "ui/bridge/run_on_worker.h"
#include "ui/login/LoginDialog.h"

namespace quorvel::ui {
namespace {

bool stateHasKey(const SharedState& state) {
    return with_state_read(state, [](const AppState& s) { return s.api_key.has_value(); });
}

}  // namespace

bool ensure_logged_in(const SharedState& state, LoginServices services) {
    log_err("[LOGIN] Checking for stored API key in keyring...");
    // The keyring may ask for its password first, as long as the user needs.
    ApiKeyLoad stored =
        waitForWorker([&secrets = services.secrets] { return load_api_key(secrets); });
    std::optional<std::string> key;
    if (!stored)
        log_err("[LOGIN] Error loading API key from keyring: {}", stored.error().message());
    else if ((key = std::move(*stored)))
        log_err("[LOGIN] Found API key in keyring (length: {})", key->size());
    else
        log_err("[LOGIN] No API key found in keyring");

    if (!stateHasKey(state) && key) {
        log_err("[LOGIN] Setting API key from keyring into state");
        with_state_write(state, [&](AppState& s) { s.api_key = std::move(key); });
    }
    if (stateHasKey(state)) {
        log_err("[LOGIN] User is logged in, proceeding...");
        return true;
    }
    log_err("[LOGIN] No API key, showing login dialog");
    return show_login_dialog(state, services.secrets, services.opener);
}

}  // namespace quorvel::ui
