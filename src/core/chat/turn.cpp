#include "core/chat/turn.h"

#include <fmt/format.h>

#include "core/api/limits.h"
#include "core/chat/notification.h"
#include "core/log.h"
#include "core/mcp/program_servers.h"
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

// Appends the replies, in order; false when the conversation has been deleted meanwhile.
bool store_replies(const SharedState& state, const std::string& id,
                   const std::vector<std::string>& replies) {
    return with_state_write(state, [&](AppState& s) {
        Conversation* conversation = find_conversation_by_id(s, id);
        if (!conversation) return false;
        read_messages(*conversation);
        for (const std::string& reply : replies)
            conversation->messages.push_back(new_message(MessageRole::Assistant, reply));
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
    bool cut_off = false;  // a limit ended it: `text` stands before the error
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
            answer.cut_off = e->cut_off;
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
// or nothing to show. A limit that ends the turn keeps the text so far as after a stop, and
// adds its error as a reply of its own.
struct Outcome {
    enum Kind { Reply, Stopped, Silent } kind;
    std::string text;
    std::string cut_error = {};  // "Error: ..." after `text`, when a limit ended the turn
};

Outcome cut_off(std::string text_so_far, std::string_view error) {
    return {Outcome::Reply, std::move(text_so_far), "Error: " + std::string(error)};
}

// What the tool exchange of a turn holds (the calls and their results), checked against
// MAX_TOOL_CALL_BYTES: each request carries all of them again.
class ToolExchangeSize {
  public:
    /// False once the exchange is larger than the limit.
    bool add(size_t bytes) {
        bytes_ += bytes;
        return bytes_ <= MAX_TOOL_CALL_BYTES;
    }
    static std::string error() {
        return fmt::format(
            "the turn was cut off: its tool calls and their results are larger than the limit "
            "of {}",
            limit_text(MAX_TOOL_CALL_BYTES));
    }

  private:
    size_t bytes_ = 0;
};

Outcome run_loop(const TurnSetup& setup, const std::string& id, const std::stop_token& stop,
                 TurnServices& services) {
    ChatClient client = services.client_template;
    client.api_key = *setup.api_key;
    client.base_url = setup.settings.api_base_url.value_or(std::string(API_BASE_URL));
    std::vector<ChatMessage> messages = request_messages(setup);
    // The tool servers' tools as they are now, for the whole turn.
    const auto external = services.external_tools ? services.external_tools->tools()
                                                  : std::make_shared<mcp::ExternalToolSet>();
    std::vector<ToolDefinition> definitions =
        build_tool_definitions(setup.settings.built_in_tools, *external);
    std::optional<std::vector<ToolDefinition>> tools;
    if (!definitions.empty()) tools = std::move(definitions);
    const BuiltInToolsSettings& flags = setup.settings.built_in_tools;

    std::optional<std::string> last_tool_error;
    ToolExchangeSize exchange;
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
        if (answer.error) {
            if (answer.cut_off) return cut_off(std::move(answer.text), *answer.error);
            return {Outcome::Reply, "Error: " + *answer.error};
        }
        if (answer.got_calls && !answer.calls.empty()) {
            log_err("[TOOLS] Got {} tool calls to execute", answer.calls.size());
            size_t calls_size = 0;
            for (const ToolCall& call : answer.calls) calls_size += tool_call_cost(call);
            if (!exchange.add(calls_size))
                return cut_off(std::move(answer.text), ToolExchangeSize::error());
            messages.push_back({"assistant", std::nullopt, answer.calls, std::nullopt});
            for (const ToolCall& call : answer.calls) {
                if (stop.stop_requested()) return {Outcome::Stopped, std::move(answer.text)};
                log_err("[TOOLS] Executing: {} with args: {}", redact_urls(call.function.name),
                        redact_urls(call.function.arguments));
                const mcp::ExternalTool* tool = external->find(call.function.name);
                ChatMessage result =
                    tool ? execute_external_tool_call(call, *tool, *services.external_tools, stop)
                         : services.execute_tool(call, flags.default_calendar_uid,
                                                 flags.http_restrict_to_public_ips);
                const std::string& content = result.content ? *result.content : std::string();
                log_err("[TOOLS] Result: {}", redact_urls(content));
                if (content.find("\"error\"") != std::string::npos) last_tool_error = content;
                if (!exchange.add(content.size()))
                    return cut_off(std::move(answer.text), ToolExchangeSize::error());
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
    : view(v),
      notifier(n),
      schedule_save(schedule_idle_save),
      execute_tool(execute_tool_call),
      external_tools(mcp::program_servers()) {}

void run_chat_turn(const SharedState& state, const std::string& conversation_id, std::string text,
                   std::stop_token stop, TurnServices& services) {
    ChatView& view = services.view;
    const std::optional<TurnSetup> setup = start_turn(state, conversation_id, std::move(text));
    if (!setup) {
        log_err("[API] Conversation {} no longer exists; the message is dropped", conversation_id);
        view.remove_indicator(conversation_id);
        return;
    }
    // The user's message is in the conversation now: it must reach the disk even if the turn
    // never ends (the program is quit or killed while the answer streams in).
    services.schedule_save(state, conversation_id);
    if (!setup->api_key) {
        view.remove_indicator(conversation_id);
        view.add_bubble(conversation_id, "System",
                        "No API key configured. Please set your API key in Preferences.", false);
        return;
    }

    Outcome outcome = run_loop(*setup, conversation_id, stop, services);
    if (outcome.kind == Outcome::Stopped) log_err("[API] Turn stopped by the user");
    std::vector<std::string> replies;
    if (!outcome.text.empty()) replies.push_back(std::move(outcome.text));
    if (!outcome.cut_error.empty()) replies.push_back(std::move(outcome.cut_error));
    if (replies.empty()) {
        // Nothing to show: do not leave the user looking at a progress bubble for ever.
        view.remove_indicator(conversation_id);
        return;
    }
    if (!store_replies(state, conversation_id, replies)) {
        log_err("[API] Conversation {} was deleted; the reply is dropped", conversation_id);
        view.remove_indicator(conversation_id);
        return;
    }
    services.schedule_save(state, conversation_id);
    view.remove_indicator(conversation_id);
    const bool announce = outcome.kind == Outcome::Reply;
    const std::string preview = announce ? truncate_preview(replies.back()) : std::string();
    // The view takes the texts over: a long answer is not held twice more than it must be.
    for (std::string& reply : replies)
        view.add_bubble(conversation_id, "Quorvel", std::move(reply), false);
    if (announce) services.notifier.notify(std::string(NOTIFICATION_TITLE), preview);
}

}  // namespace quorvel
