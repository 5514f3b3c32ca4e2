// Desktop notifications through the freedesktop Notifications service on the session bus.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "core/platform.h"

namespace quorvel {

/// Sends Notify (app name "Quorvel Desktop", hint sound-name "message-new-instant") without
/// waiting for an answer. No bus, no server or a refusal are all dropped silently.
///
/// A server that lists "body-markup" among its capabilities reads the body as markup, so the
/// body's "&", "<" and ">" are escaped for it, and only for it. The capabilities are asked once
/// (the first notification waits at most `capabilities_timeout` for them); a server that does
/// not answer in time is taken to read markup, the safe side.
class DbusNotifier final : public Notifier {
  public:
    explicit DbusNotifier(
        std::chrono::milliseconds capabilities_timeout = std::chrono::milliseconds(500))
        : capabilities_timeout_(capabilities_timeout) {}

    void notify(const std::string& title, const std::string& body) override;

  private:
    std::chrono::milliseconds capabilities_timeout_;
    std::mutex mutex_;
    std::optional<bool> body_markup_;  ///< known once the server has answered (or timed out)
};

/// The text with "&", "<" and ">" written as entities, for a body read as markup.
std::string escape_body_markup(const std::string& text);

}  // namespace quorvel
