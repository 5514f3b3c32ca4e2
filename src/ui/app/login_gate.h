// The login gate: the program goes on only with an API key, from the keyring or from the user.
#pragma once

#include "core/platform.h"
#include "core/state/app_state.h"

namespace quorvel::ui {

/// The services the gate and its dialog talk to; they outlive the gate.
struct LoginServices {
    SecretStore& secrets;
    UrlOpener& opener;
};

/// Puts the stored key into the state (a key already in the state wins), or asks for one with
/// the login dialog when none is stored or the keyring fails. True when the state holds a key
/// afterwards. Writes the "[LOGIN]" log lines. Call on the UI thread before the event loop: the
/// keyring is read on a worker while the UI thread keeps handling events.
bool ensure_logged_in(const SharedState& state, LoginServices services);

}  // namespace quorvel::ui
