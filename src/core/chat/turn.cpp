#include "core/chat/turn.h"

#include "core/chat/notification.h"
#include "core/log.h"
#include "core/state/idle_save.h"
#include "core/tools/catalogue.h"
#include "core/tools/dispatch.h"

namespace quorvel {
namespace {

// The copies a turn takes at its start and uses throughout.
struct TurnSetup {
    std::optional<std::string> api_key;
    AppSettings settings;
    Conversation conversation;
};

TurnSetup start_turn(const SharedState& state, std::string text) {
    return with_state_write(state, [&](AppState& s) {
        const std::string id = ensure_current_conversation(s);
        append_message(s, id, new_message(MessageRole::User, std::move(text)));
        return TurnSetup{s.api_key, s.settings, current_conversation_copy(s)};
    });
}

std::vector<ChatMessage> request_messages(const TurnSetup& setup) {
    std::vector<ChatMessage> messages;
    if (setup.settings.system_prompt)
        messages.push_back({"system", setup.settings.system_prompt, std::nullopt, std::nullopt});
    for (const Message& m : setup.conversation.messages)
        messages.push_back({std::string(to_string(m.role)), m.content, std::nullopt, std::nullopt});
    return messages;
}

// The answer of one request: its text, or the calls it asked for.
struct Answer {
    std::string text;
    std::vector<ToolCall> calls;
    bool got_calls = false;
};

Answer ask(const ChatClient& client, const AppSettings& settings,
           const std::vector<ChatMessage>& messages,
           const std::optional<std::vector<ToolDefinition>>& tools) {
    Answer answer;
    bool over = false;
    const EventSink sink = [&](StreamEvent event) {
        if (over) return;
        if (auto* c = std::get_if<ContentEvent>(&event)) {
            answer.text += c->text;
        } else if (auto* t = std::get_if<ToolCallsEvent>(&event)) {
            answer.calls = std::move(t->calls);
            answer.got_calls = true;
        } else if (auto* e = std::get_if<ErrorEvent>(&event)) {
            answer.text = "Error: " + e->message;
            over = true;
        } else {
            over = true;
        }
    };
    (void)stream_chat(client, settings.model, messages, settings.temperature, settings.max_tokens,
                      tools, sink);
    return answer;
}

}  // namespace

TurnServices::TurnServices(ChatView& v, Notifier& n)
    : view(v), notifier(n), schedule_save(schedule_idle_save), execute_tool(execute_tool_call) {}

void run_chat_turn(const SharedState& state, std::string text, TurnServices& services) {
    TurnSetup setup = start_turn(state, std::move(text));
    if (!setup.api_key) {
        services.view.remove_indicator();
        services.view.add_bubble(
            "System", "No API key configured. Please set your API key in Preferences.", false);
        return;
    }

    ChatClient client = services.client_template;
    client.api_key = *setup.api_key;
    client.base_url = setup.settings.api_base_url.value_or(std::string(API_BASE_URL));
    std::vector<ChatMessage> messages = request_messages(setup);
    std::vector<ToolDefinition> definitions = build_tool_definitions(setup.settings.built_in_tools);
    std::optional<std::vector<ToolDefinition>> tools;
    if (!definitions.empty()) tools = std::move(definitions);
    const BuiltInToolsSettings& flags = setup.settings.built_in_tools;

    std::string reply;
    std::optional<std::string> last_tool_error;
    for (uint32_t iteration = 1;; ++iteration) {
        log_err("[TOOLS] Iteration {} of {}", iteration, MAX_TOOL_ITERATIONS);
        if (iteration > MAX_TOOL_ITERATIONS) {
            reply =
                last_tool_error
                    ? "Error: Too many tool call iterations. Last tool error: " + *last_tool_error
                    : "Error: Too many tool call iterations. The model may be stuck in a loop.";
            break;
        }
        Answer answer = ask(client, setup.settings, messages, tools);
        if (answer.got_calls && !answer.calls.empty()) {
            log_err("[TOOLS] Got {} tool calls to execute", answer.calls.size());
            messages.push_back({"assistant", std::nullopt, answer.calls, std::nullopt});
            for (const ToolCall& call : answer.calls) {
                log_err("[TOOLS] Executing: {} with args: {}", call.function.name,
                        call.function.arguments);
                ChatMessage result = services.execute_tool(call, flags.default_calendar_uid,
                                                           flags.http_restrict_to_public_ips);
                const std::string& content = result.content ? *result.content : std::string();
                log_err("[TOOLS] Result: {}", content);
                if (content.find("\"error\"") != std::string::npos) last_tool_error = content;
                messages.push_back(std::move(result));
            }
            services.view.replace_indicator_if_shown("Executing tools...");
            continue;
        }
        if (answer.text.empty()) {
            // Nothing to show: do not leave the user looking at a progress bubble for ever.
            services.view.remove_indicator();
            return;
        }
        reply = std::move(answer.text);
        break;
    }

    const std::string id = with_state_write(state, [&](AppState& s) {
        const std::string current = ensure_current_conversation(s);
        append_message(s, current, new_message(MessageRole::Assistant, reply));
        return current;
    });
    services.schedule_save(state, id);
    services.view.remove_indicator();
    services.view.add_bubble("Quorvel", reply, false);
    services.notifier.notify(std::string(NOTIFICATION_TITLE), truncate_preview(reply));
}

}  // namespace quorvel
