// What the core needs from the desktop it runs on. The Linux implementations live in
// src/platform/linux; tests may substitute their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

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
    SecretError() = default;
    /// An error of a kind that carries at most the store's description.
    SecretError(SecretErrorKind k, std::string description = {})
        : kind(k), detail(std::move(description)) {}
    /// An attribute over the store's limit (in characters).
    static SecretError too_long(std::string attribute, uint32_t limit);
    /// An attribute the store refuses, and why.
    static SecretError invalid(std::string attribute, std::string reason);
    /// Several stored items match, named as the store names them.
    static SecretError ambiguous(std::vector<std::string> matches);

    SecretErrorKind kind = SecretErrorKind::PlatformFailure;
    /// PlatformFailure, NoStorageAccess: the store's own description; Invalid: the reason.
    std::string detail;
    /// TooLong, Invalid: the attribute's name.
    std::string attribute;
    /// TooLong: the store's limit for the attribute, in characters.
    uint32_t limit = 0;
    /// Ambiguous: the matching items, as the store names them.
    std::vector<std::string> matches;

    /// The text for the user, e.g. "Couldn't access platform secure storage: {detail}" or
    /// "Attribute 'service' is longer than platform limit of 255 chars".
    std::string message() const;
    /// The form for log lines, naming the kind, e.g. NoStorageAccess("keyring is locked").
    std::string diagnostic() const;
};

/// A per-user store of secrets, each named by a service and an account. Secrets are bytes.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    /// The secret's bytes; NoEntry when nothing is stored.
    virtual Result<std::string, SecretError> read(std::string_view service,
                                                  std::string_view account) = 0;
    /// Stores the bytes, replacing any secret stored under the same name.
    virtual StatusOf<SecretError> write(std::string_view service, std::string_view account,
                                        std::string_view secret) = 0;
    /// Removes the secret; NoEntry when nothing was stored.
    virtual StatusOf<SecretError> remove(std::string_view service, std::string_view account) = 0;
};

/// One calendar of the desktop's calendar store.
struct CalendarInfo {
    std::string uid;
    std::string name;
    std::optional<std::string> color;
    bool writable = false;
};

/// One event, or one occurrence of a recurring event, in a queried range.
struct CalendarEvent {
    std::string uid;
    std::string summary;
    std::string location;
    std::string description;
    int64_t start = 0;  ///< seconds since 1970 (UTC)
    int64_t end = 0;
    bool all_day = false;
    std::string calendar;  ///< the name of its calendar
};

/// A timed event to be created.
struct NewCalendarEvent {
    std::string summary;
    std::string description;  ///< empty: none
    std::string location;     ///< empty: none
    int64_t start = 0;
    int64_t end = 0;
};

/// The desktop's calendar store. Every call answers within a short time.
class CalendarStore {
  public:
    virtual ~CalendarStore() = default;
    /// Whether the calendar service answers; the message says why not.
    virtual Status access() = 0;
    /// Every event calendar, in the store's order.
    virtual Result<std::vector<CalendarInfo>> calendars() = 0;
    /// The calendar new events go to by default, if any.
    virtual std::optional<CalendarInfo> default_calendar() = 0;
    /// Events (recurring ones expanded into occurrences) overlapping [start, end).
    virtual Result<std::vector<CalendarEvent>> events(int64_t start, int64_t end) = 0;
    /// Saves a timed event into the calendar; a read-only calendar is refused.
    virtual Status save(const NewCalendarEvent& event, const std::string& calendar_uid) = 0;
};

/// The chat window as the chat turn sees it. Every call names the conversation whose page it
/// changes, selected or not; a call for a conversation without a page does nothing. Calls may
/// come from any thread; the window applies them in order on its own thread.
class ChatView {
  public:
    virtual ~ChatView() = default;
    /// Removes the conversation's progress row (spinner, label, Stop and the answer so far),
    /// if one is shown.
    virtual void remove_indicator(const std::string& conversation_id) = 0;
    /// Shows the progress row with this label below the conversation's messages.
    virtual void show_indicator(const std::string& conversation_id, std::string label) = 0;
    /// Replaces a shown progress row by one with this label (its answer text starts empty);
    /// does nothing when none is shown.
    virtual void replace_indicator_if_shown(const std::string& conversation_id,
                                            std::string label) = 0;
    /// A piece of the answer as it streams in; the pieces since the progress row was last
    /// shown or replaced are the answer so far, shown in that row.
    virtual void append_answer_text(const std::string& conversation_id, std::string piece) = 0;
    /// Appends a message to the conversation's view (above a shown progress row); `from_user`
    /// selects the user's style.
    virtual void add_bubble(const std::string& conversation_id, std::string sender,
                            std::string text, bool from_user) = 0;
    /// Appends a failed turn's error reply ("Error: ..."), shown apart from the answers, with a
    /// way to try again while it is the conversation's last message.
    virtual void add_error_bubble(const std::string& conversation_id, std::string text) = 0;
};

/// Opens addresses and settings pages in the desktop's own programs. Never waits for them:
/// the program is started detached and a failure to start it is only logged.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    /// Opens a URL (https:, mailto:) with the desktop's default handler.
    virtual void open_url(const std::string& url) = 0;
    /// Starts a desktop program, e.g. {"gnome-control-center", "online-accounts"}.
    virtual void start_program(const std::vector<std::string>& args) = 0;
};

/// Desktop notifications. Sending never waits and never fails loudly.
class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual void notify(const std::string& title, const std::string& body) = 0;
    /// As notify, for an answer in conversation `conversation_id`: where the desktop lets
    /// notifications be clicked, a click leads to that conversation.
    virtual void notify_answer(const std::string& conversation_id, const std::string& title,
                               const std::string& body) {
        (void)conversation_id;
        notify(title, body);
    }
};

}  // namespace quorvel
