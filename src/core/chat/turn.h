// One chat turn: from the text the user sent to the stored, shown and announced reply, with the
// tool-call loop in between. A turn belongs to the conversation it was sent from.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/api/chat_client.h"
#include "core/chat/turn_start.h"
#include "core/mcp/manager.h"
#include "core/platform.h"
#include "core/state/app_state.h"

namespace quorvel {

/// The most completion requests one turn makes.
inline constexpr uint32_t MAX_TOOL_ITERATIONS = 15;

/// What a turn reaches outside the state. The defaults are the program's own.
struct TurnServices {
    ChatView& view;
    Notifier& notifier;
    /// Marks the conversation for the deferred save.
    std::function<void(const SharedState&, std::string)> schedule_save;
    /// Runs one tool call (the dispatcher by default).
    std::function<ChatMessage(const ToolCall&, const std::optional<std::string>&, bool)>
        execute_tool;
    /// Connection limits for each request (the API key and base URL come from the state).
    ChatClient client_template;
    /// The tool servers whose tools join the built-in ones (the program's own by default).
    std::shared_ptr<mcp::McpManager> external_tools;
    /// Announces a finished answer of the conversation (not a failure, not a stopped one): by
    /// default a "Quorvel responded" notification with the answer's preview.
    std::function<void(const std::string& conversation_id, const std::string& answer)> announce;

    TurnServices(ChatView& v, Notifier& n);
};

/// Runs a whole turn on the calling thread for the conversation `conversation_id`: appends the
/// user's message to it (and schedules its save at once), asks the chat service (at most
/// MAX_TOOL_ITERATIONS requests, running the tools it asks for in between, each answer piece shown
/// as it arrives), then stores the reply in that same conversation, schedules its save, shows it
/// and sends a notification. Every page update names that conversation. Every failure ends as a
/// reply "Error: ..."; the function itself never fails.
///
/// A conversation that no longer exists (at the start or when the reply arrives) drops the
/// message or the reply, with a log line. A stop request ends the request within about 100 ms
/// and the tool loop before its next call; the answer text received so far (the progress
/// bubble's live text) becomes the reply, without a notification, and nothing is stored when
/// there is none.
///
/// A limit on what the server sends (core/api/limits.h) ends the turn as a stop does, the text
/// so far kept as a reply, and then adds the error naming the limit as a reply of its own. The
/// tool calls of a turn and their results together are held to MAX_TOOL_CALL_BYTES, since every
/// request carries them all again.
void run_chat_turn(const SharedState& state, const std::string& conversation_id, std::string text,
                   std::stop_token stop, TurnServices& services);

/// run_chat_turn for any start (core/chat/turn_start.h): Regenerate asks with the history up to
/// the last user message and puts the answer in place of what followed it; Edit replaces a user
/// message and what followed it, then asks. A failure is stored as an error reply
/// (Message::error), shown, and never announced; error replies are never sent to the model. A
/// start that does not fit the conversation (Edit of no user message) does nothing but remove
/// the progress bubble.
void run_chat_turn(const SharedState& state, const std::string& conversation_id, TurnStart what,
                   std::stop_token stop, TurnServices& services);

}  // namespace quorvel
