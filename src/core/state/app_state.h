// The in-memory model: conversations with their messages, the settings, the API key and the
// current conversation, shared between the UI thread and the chat workers behind one lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/timestamp.h"

namespace quorvel {

/// Who wrote a stored message. Tool calls and results are never stored.
enum class MessageRole { System, User, Assistant };

/// "system", "user" or "assistant".
std::string_view to_string(MessageRole role);

/// The name shown with a role's messages: "System", "You" or "Quorvel".
std::string_view role_label(MessageRole role);

struct Message;

/// What once stood at a message's place in the conversation: the message there then and every
/// message that followed it (an earlier answer before Regenerate; the course of the
/// conversation before an Edit). Never empty.
struct MessageVersion {
    std::vector<Message> messages;
};

/// A stored message.
struct Message {
    std::string id;  ///< version-4 UUID
    MessageRole role = MessageRole::User;
    std::string content;
    Timestamp timestamp;
    /// An assistant message that reports a failed turn ("Error: ..."): kept so that nothing the
    /// user saw is lost, shown as an error, never sent to the model.
    bool error = false;
    /// The other versions of this place, in the order the user pages through them; this message
    /// and those after it are the version shown (and sent to the model). See core/state/versions.h.
    std::vector<MessageVersion> versions;
    /// Where the shown version stands among all of them: 0 to versions.size().
    uint32_t version_index = 0;
};

/// Messages of a loaded conversation that are still only in its file: the file, and what the
/// list there holds. The file was read whole and found valid when it was listed.
struct UnreadMessages {
    std::filesystem::path file;
    size_t count = 0;
    std::string last_id;  ///< empty when there are none
    Timestamp last_timestamp;
};

struct Conversation {
    std::string id;  ///< version-4 UUID, unique in the list
    std::string title;
    /// Oldest first. Empty while `unread` is set: read_messages (store.h) brings them in, and
    /// whoever reads or changes them calls it first.
    std::vector<Message> messages;
    Timestamp created_at;
    Timestamp updated_at;      ///< changed by a rename, not by new messages
    uint32_t file_number = 0;  ///< prefix of the file name; 0 when made implicitly
    /// Set for a conversation loaded at start-up until its messages are read (never set again).
    std::shared_ptr<const UnreadMessages> unread = nullptr;
};

/// How many messages the conversation has, read or not.
size_t message_count(const Conversation& conversation);

/// The id of its newest message, read or not; empty when it has none.
std::string_view last_message_id(const Conversation& conversation);

/// The conversation's latest activity: its last change or its newest message, read or not.
Timestamp last_activity(const Conversation& conversation);

enum class McpServerType { Local, Remote };

/// A configured external tool server (core/mcp starts the enabled ones).
struct McpServerConfig {
    std::string id;
    std::string name;
    McpServerType server_type = McpServerType::Local;
    std::string address;  ///< the program (local) or the URL (remote)
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> api_key;
    bool enabled = false;
    /// The server's tools the user chose "Always Allow" for: they run without asking.
    std::vector<std::string> always_allowed_tools;
};

/// Which built-in tools are offered to the model, and their options.
struct BuiltInToolsSettings {
    bool calendar_enabled = false;
    bool email_enabled = false;
    bool time_enabled = true;
    std::optional<std::string> default_calendar_uid;  ///< preferred calendar for new events
    bool http_enabled = false;
    bool http_restrict_to_public_ips = true;
};

struct AppSettings {
    std::string model = "quorvel-apex";
    float temperature = 0.7f;
    std::optional<uint32_t> max_tokens;
    std::vector<McpServerConfig> mcp_servers;
    std::optional<std::string> system_prompt;  ///< when present (even empty), sent first
    BuiltInToolsSettings built_in_tools;
    /// The chat service to talk to; absent means the Quorvel service itself.
    std::optional<std::string> api_base_url;
    /// Show an answer in its bubble while it streams in, not only once it is complete.
    bool show_live_answers = true;
    /// Show answers by the plain line rules (headings, bullets, bold, code) instead of as
    /// GitHub-flavoured Markdown.
    bool simple_formatting = false;
};

struct AppState {
    AppSettings settings;
    std::vector<Conversation> conversations;
    std::optional<std::string> current_conversation_id;
    std::optional<std::string> api_key;  ///< never written to the program's files
};

/// One AppState behind one readers-writer lock.
struct GuardedState {
    std::shared_mutex mutex;
    AppState state;
};

/// The process-wide handle to the state. Hold the lock only to copy or change values.
using SharedState = std::shared_ptr<GuardedState>;

SharedState make_shared_state(AppState state);

/// Runs `f(AppState&)` with the lock held for writing and returns its result.
template <class F>
auto with_state_write(const SharedState& shared, F&& f) {
    std::unique_lock lock(shared->mutex);
    return f(shared->state);
}

/// Runs `f(const AppState&)` with the lock held for reading and returns its result.
template <class F>
auto with_state_read(const SharedState& shared, F&& f) {
    std::shared_lock lock(shared->mutex);
    return f(std::as_const(shared->state));
}

/// A message with a new id, the given role and content, stamped now.
Message new_message(MessageRole role, std::string content);

/// A conversation titled "New Conversation" with no messages, created and updated now. Not
/// added anywhere, not saved.
Conversation new_conversation_record(uint32_t file_number);

/// The id of the current conversation; when there is none (or it is gone), appends a new
/// record with file number 0, makes it current and returns its id.
std::string ensure_current_conversation(AppState& state);

/// A copy of the current conversation, or a fresh record (not added) when there is none.
Conversation current_conversation_copy(const AppState& state);

/// The first conversation in the list with that id, or nullptr when there is none.
Conversation* find_conversation(AppState& state, std::string_view id);
/// As above, for reading.
const Conversation* find_conversation(const AppState& state, std::string_view id);

/// Appends to the first conversation with that id (its stored messages read first, see
/// read_messages); drops the message when none matches.
void append_message(AppState& state, std::string_view conversation_id, Message message);

}  // namespace quorvel
