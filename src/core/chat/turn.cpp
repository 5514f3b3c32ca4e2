#include "core/chat/turn.h"

#include "core/chat/notification.h"
#include "core/log.h"
#include "core/state/idle_save.h"
#include "core/state/store.h"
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

Conversation* find_conversation_by_id(AppState& s, const std::string& id) {
    for (Conversation& c : s.conversations)
        if (c.id == id) return &c;
    return nullptr;
}

// Records the user's message and takes the turn's copies; nothing when the conversation is gone.
std::optional<TurnSetup> start_turn(const SharedState& state, const std::string& id,
                                    std::string text) {
    return with_state_write(state, [&](AppState& s) -> std::optional<TurnSetup> {
        Conversation* conversation = find_conversation_by_id(s, id);
        if (!conversation) return std::nullopt;
        read_messages(*conversation);  // the request carries them all
        conversation->messages.push_back(new_message(MessageRole::User, std::move(text)));
        return TurnSetup{s.api_key, s.settings, *conversation};
    });
}

// Appends the reply; false when the conversation has been deleted meanwhile.
bool store_reply(const SharedState& state, const std::string& id, std::string reply) {
    return with_state_write(state, [&](AppState& s) {
        Conversation* conversation = find_conversation_by_id(s, id);
        if (!conversation) return false;
        read_messages(*conversation);
        conversation->messages.push_back(new_message(MessageRole::Assistant, std::move(reply)));
        return true;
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

// The answer of one request: the text received, the calls it asked for, or why it failed.
struct Answer {
    std::string text;
    std::vector<ToolCall> calls;
    bool got_calls = false;
    std::optional<std::string> error;
};

Answer ask(const ChatClient& client, const AppSettings& settings,
           const std::vector<ChatMessage>& messages,
           const std::optional<std::vector<ToolDefinition>>& tools, const std::string& id,
           std::stop_token stop, ChatView& view) {
    Answer answer;
    bool over = false;
    const EventSink sink = [&](StreamEvent event) {
        if (over) return;
        if (auto* c = std::get_if<ContentEvent>(&event)) {
            answer.text += c->text;
            view.append_answer_text(id, std::move(c->text));
        } else if (auto* t = std::get_if<ToolCallsEvent>(&event)) {
            answer.calls = std::move(t->calls);
            answer.got_calls = true;
        } else if (auto* e = std::get_if<ErrorEvent>(&event)) {
            answer.error = std::move(e->message);
            over = true;
        } else {
            over = true;
        }
    };
    (void)stream_chat(client, settings.model, messages, settings.temperature, settings.max_tokens,
                      tools, sink, std::move(stop));
    return answer;
}

// How the loop ended: a reply to store and announce, a stop by the user with the text so far,
// or nothing to show.
struct Outcome {
    enum Kind { Reply, Stopped, Silent } kind;
    std::string text;
};

Outcome run_loop(const TurnSetup& setup, const std::string& id, const std::stop_token& stop,
                 TurnServices& services) {
    ChatClient client = services.client_template;
    client.api_key = *setup.api_key;
    client.base_url = setup.settings.api_base_url.value_or(std::string(API_BASE_URL));
    std::vector<ChatMessage> messages = request_messages(setup);
    std::vector<ToolDefinition> definitions = build_tool_definitions(setup.settings.built_in_tools);
    std::optional<std::vector<ToolDefinition>> tools;
    if (!definitions.empty()) tools = std::move(definitions);
    const BuiltInToolsSettings& flags = setup.settings.built_in_tools;

    std::optional<std::string> last_tool_error;
    for (uint32_t iteration = 1;; ++iteration) {
        if (stop.stop_requested()) return {Outcome::Stopped, {}};
        log_err("[TOOLS] Iteration {} of {}", iteration, MAX_TOOL_ITERATIONS);
        if (iteration > MAX_TOOL_ITERATIONS) {
            return {
                Outcome::Reply,
                last_tool_error
                    ? "Error: Too many tool call iterations. Last tool error: " + *last_tool_error
                    : "Error: Too many tool call iterations. The model may be stuck in a "
                      "loop."};
        }
        Answer answer = ask(client, setup.settings, messages, tools, id, stop, services.view);
        // Whatever ended the request, a stop keeps the text shown so far.
        if (stop.stop_requested()) return {Outcome::Stopped, std::move(answer.text)};
        if (answer.error) return {Outcome::Reply, "Error: " + *answer.error};
        if (answer.got_calls && !answer.calls.empty()) {
            log_err("[TOOLS] Got {} tool calls to execute", answer.calls.size());
            messages.push_back({"assistant", std::nullopt, answer.calls, std::nullopt});
            for (const ToolCall& call : answer.calls) {
                if (stop.stop_requested()) return {Outcome::Stopped, std::move(answer.text)};
                log_err("[TOOLS] Executing: {} with args: {}", call.function.name,
                        call.function.arguments);
                ChatMessage result = services.execute_tool(call, flags.default_calendar_uid,
                                                           flags.http_restrict_to_public_ips);
                const std::string& content = result.content ? *result.content : std::string();
                log_err("[TOOLS] Result: {}", content);
                if (content.find("\"error\"") != std::string::npos) last_tool_error = content;
                messages.push_back(std::move(result));
            }
            services.view.replace_indicator_if_shown(id, "Executing tools...");
            continue;
        }
        if (answer.text.empty()) return {Outcome::Silent, {}};
        return {Outcome::Reply, std::move(answer.text)};
    }
}

}  // namespace

TurnServices::TurnServices(ChatView& v, Notifier& n)
    : view(v), notifier(n), schedule_save(schedule_idle_save), execute_tool(execute_tool_call) {}

void run_chat_turn(const SharedState& state, const std::string& conversation_id, std::string text,
                   std::stop_token stop, TurnServices& services) {
    ChatView& view = services.view;
    const std::optional<TurnSetup> setup = start_turn(state, conversation_id, std::move(text));
    if (!setup) {
        log_err("[API] Conversation {} no longer exists; the message is dropped", conversation_id);
        view.remove_indicator(conversation_id);
        return;
    }
    if (!setup->api_key) {
        view.remove_indicator(conversation_id);
        view.add_bubble(conversation_id, "System",
                        "No API key configured. Please set your API key in Preferences.", false);
        return;
    }

    Outcome outcome = run_loop(*setup, conversation_id, stop, services);
    if (outcome.kind == Outcome::Stopped) log_err("[API] Turn stopped by the user");
    if (outcome.text.empty()) {
        // Nothing to show: do not leave the user looking at a progress bubble for ever.
        view.remove_indicator(conversation_id);
        return;
    }
    if (!store_reply(state, conversation_id, outcome.text)) {
        log_err("[API] Conversation {} was deleted; the reply is dropped", conversation_id);
        view.remove_indicator(conversation_id);
        return;
    }
    services.schedule_save(state, conversation_id);
    view.remove_indicator(conversation_id);
    view.add_bubble(conversation_id, "Quorvel", outcome.text, false);
    if (outcome.kind == Outcome::Reply)
        services.notifier.notify(std::string(NOTIFICATION_TITLE), truncate_preview(outcome.text));
}

}  // namespace quorvel
