// One chat turn: from the text the user sent to the stored, shown and announced reply, with the
// tool-call loop in between.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/api/chat_client.h"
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

    TurnServices(ChatView& v, Notifier& n);
};

/// Runs a whole turn on the calling thread: appends the user's message to the current
/// conversation, asks the chat service (at most MAX_TOOL_ITERATIONS requests, running the tools
/// it asks for in between), then stores the reply in the conversation current at that moment,
/// schedules its save, shows it and sends a notification. Every failure ends as a reply
/// "Error: ..."; the function itself never fails.
void run_chat_turn(const SharedState& state, std::string text, TurnServices& services);

}  // namespace quorvel
