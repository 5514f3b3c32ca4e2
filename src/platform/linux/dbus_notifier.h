// Desktop notifications through the freedesktop Notifications service on the session bus.
#pragma once

#include <string>

#include "core/platform.h"

namespace quorvel {

/// Sends Notify (app name "Quorvel Desktop", hint sound-name "message-new-instant") without
/// waiting for an answer. No bus, no server or a refusal are all dropped silently.
class DbusNotifier final : public Notifier {
  public:
    void notify(const std::string& title, const std::string& body) override;
};

}  // namespace quorvel
