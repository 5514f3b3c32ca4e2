#include "core/chat/turn.h"

#include <fmt/format.h>

#include "core/api/limits.h"
#include "core/chat/notification.h"
#include "core/chat/turn_start.h"
#include "core/log.h"
#include "core/mcp/program_servers.h"
#include "core/state/error_reply.h"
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
    std::vector<Message> history;  // what the request carries
    ReplyPlace place;              // where the reply goes
};

Conversation* find_conversation_by_id(AppState& s, const std::string& id) {
    for (Conversation& c : s.conversations)
        if (c.id == id) return &c;
    return nullptr;
}

// Applies the turn's start (the user's message recorded) and takes the turn's copies; nothing
// when the conversation is gone, or the start does not fit it (the reason logged).
std::optional<TurnSetup> start_turn(const SharedState& state, const std::string& id,
                                    TurnStart what) {
    return with_state_write(state, [&](AppState& s) -> std::optional<TurnSetup> {
        Conversation* conversation = find_conversation_by_id(s, id);
        if (!conversation) {
            log_err("[API] Conversation {} no longer exists; the message is dropped", id);
            return std::nullopt;
        }
        read_messages(*conversation);  // the request carries them all
        auto place = begin_turn(conversation->messages, std::move(what));
        if (!place) {
            log_err("[API] Nothing sent in conversation {}: {}", id, place.error());
            return std::nullopt;
        }
        TurnSetup setup{s.api_key, s.settings, {}, *place};
        for (const Message* m : request_history(conversation->messages, *place))
            setup.history.push_back(*m);
        return setup;
    });
}

// Stores the replies at their place, in order; false when the conversation has been deleted
// meanwhile.
bool store_replies(const SharedState& state, const std::string& id, const ReplyPlace& place,
                   const std::vector<Message>& replies) {
    return with_state_write(state, [&](AppState& s) {
        Conversation* conversation = find_conversation_by_id(s, id);
        if (!conversation) return false;
        read_messages(*conversation);
        place_reply(conversation->messages, place, replies);
        return true;
    });
}

std::vector<ChatMessage> request_messages(const TurnSetup& setup) {
    std::vector<ChatMessage> messages;
    if (setup.settings.system_prompt)
        messages.push_back({"system", setup.settings.system_prompt, std::nullopt, std::nullopt});
    for (const Message& m : setup.history)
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
// a failure (an error reply, after the text so far when a limit cut the answer off), or nothing
// to show.
struct Outcome {
    enum Kind { Reply, Stopped, Silent, Failed } kind;
    std::string text;        // the answer (so far)
    std::string error = {};  // "Error: ...", stored after `text` as an error reply
};

Outcome failed(std::string_view what) {
    return {Outcome::Failed, {}, error_reply_text(what)};
}

// A limit ended the answer: the text so far is kept, as after a stop, and the error follows it.
Outcome cut_off(std::string text_so_far, std::string_view error) {
    return {Outcome::Failed, std::move(text_so_far), error_reply_text(error)};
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
            return failed(last_tool_error
                              ? "Too many tool call iterations. Last tool error: " +
                                    *last_tool_error
                              : "Too many tool call iterations. The model may be stuck in a loop.");
        }
        Answer answer = ask(client, setup.settings, messages, tools, id, stop, services.view);
        // Whatever ended the request, a stop keeps the text shown so far.
        if (stop.stop_requested()) return {Outcome::Stopped, std::move(answer.text)};
        if (answer.error) {
            if (answer.cut_off) return cut_off(std::move(answer.text), *answer.error);
            return failed(*answer.error);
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
      external_tools(mcp::program_servers()),
      announce([&n](const std::string& conversation_id, const std::string& answer) {
          n.notify_answer(conversation_id, std::string(NOTIFICATION_TITLE),
                          truncate_preview(answer));
      }) {}

void run_chat_turn(const SharedState& state, const std::string& conversation_id, std::string text,
                   std::stop_token stop, TurnServices& services) {
    run_chat_turn(state, conversation_id, TurnStart::send(std::move(text)), std::move(stop),
                  services);
}

void run_chat_turn(const SharedState& state, const std::string& conversation_id, TurnStart what,
                   std::stop_token stop, TurnServices& services) {
    ChatView& view = services.view;
    const std::optional<TurnSetup> setup = start_turn(state, conversation_id, std::move(what));
    if (!setup) {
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
    std::vector<Message> replies;
    if (!outcome.text.empty()) replies.push_back(new_message(MessageRole::Assistant, outcome.text));
    if (!outcome.error.empty()) {
        replies.push_back(new_message(MessageRole::Assistant, std::move(outcome.error)));
        replies.back().error = true;
    }
    if (replies.empty()) {
        // Nothing to show: do not leave the user looking at a progress bubble for ever.
        view.remove_indicator(conversation_id);
        return;
    }
    if (!store_replies(state, conversation_id, setup->place, replies)) {
        log_err("[API] Conversation {} was deleted; the reply is dropped", conversation_id);
        view.remove_indicator(conversation_id);
        return;
    }
    services.schedule_save(state, conversation_id);
    view.remove_indicator(conversation_id);
    // The view takes the texts over: a long answer is not held twice more than it must be.
    for (Message& reply : replies) {
        if (reply.error)
            view.add_error_bubble(conversation_id, std::move(reply.content));
        else
            view.add_bubble(conversation_id, "Quorvel", std::move(reply.content), false);
    }
    // A failure is no answer: it is shown, never announced as one.
    if (outcome.kind == Outcome::Reply) services.announce(conversation_id, outcome.text);
}

}  // namespace quorvel
