// Desktop notifications through the freedesktop Notifications service on the session bus.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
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
///
/// Once open_on_click was called, an answer's notification carries a "default" action ("Open")
/// and the program's desktop entry; when the user clicks it, the server's ActionInvoked reaches
/// the function given to open_on_click with the answer's conversation. That function runs in GLib's
/// global default main context, which the Qt event loop of the UI thread runs.
class DbusNotifier final : public Notifier {
  public:
    explicit DbusNotifier(
        std::chrono::milliseconds capabilities_timeout = std::chrono::milliseconds(500));
    ~DbusNotifier() override;
    DbusNotifier(const DbusNotifier&) = delete;
    DbusNotifier& operator=(const DbusNotifier&) = delete;

    void notify(const std::string& title, const std::string& body) override;
    void notify_answer(const std::string& conversation_id, const std::string& title,
                       const std::string& body) override;

    /// Listens for clicks on the answers' notifications from now on; `open` gets the clicked
    /// answer's conversation. `desktop_entry` names the program's .desktop file (without the
    /// suffix) for the server. Call once, on the thread that runs the global default main
    /// context, before notifications are sent from other threads.
    void open_on_click(std::string desktop_entry,
                       std::function<void(const std::string& conversation_id)> open);

    struct Clicks;  ///< what the click handling shares with GLib's callbacks

  private:
    void send(const std::string& title, const std::string& body,
              const std::string& conversation_id);

    std::chrono::milliseconds capabilities_timeout_;
    std::mutex mutex_;
    std::optional<bool> body_markup_;  ///< known once the server has answered (or timed out)
    std::shared_ptr<Clicks> clicks_;
    std::string desktop_entry_;
};

/// The text with "&", "<" and ">" written as entities, for a body read as markup.
std::string escape_body_markup(const std::string& text);

}  // namespace quorvel
