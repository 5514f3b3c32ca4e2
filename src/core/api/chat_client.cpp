#include "core/api/chat_client.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/net/http.h"
#include "core/text/charset.h"

namespace quorvel {
namespace {

// An optional text as a diagnostic: None, or Some("...").
std::string debug_optional(const std::optional<std::string>& value) {
    return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

Status send_error(const EventSink& events, std::string message) {
    events(ErrorEvent{message});
    return fail(std::move(message));
}

}  // namespace

std::string status_text(long code) {
    const char* phrase = net::reason_phrase(code);
    return fmt::format("{} {}", code, phrase ? phrase : "<unknown status code>");
}

Status stream_chat(const ChatClient& client, std::string model, std::vector<ChatMessage> messages,
                   std::optional<float> temperature, std::optional<uint32_t> max_tokens,
                   std::optional<std::vector<ToolDefinition>> tools, const EventSink& events,
                   std::stop_token stop) {
    log_err("[API] Sending {} messages to Quorvel", messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& m = messages[i];
        log_err("[API]   Message {}: role={}, has_content={}, has_tool_calls={}, tool_call_id={}",
                i, m.role, m.content.has_value(), m.tool_calls.has_value(),
                debug_optional(m.tool_call_id));
    }
    ChatRequest body{std::move(model),
                     std::move(messages),
                     temperature,
                     max_tokens,
                     true,
                     std::move(tools),
                     "auto"};

    net::Request request;
    request.method = "POST";
    request.url = client.base_url + "/chat/completions";
    request.headers = {{"Authorization", "Bearer " + client.api_key},
                       {"Content-Type", "application/json"}};
    request.body = encode_chat_request(body);
    request.limits.connect = client.connect_timeout;
    request.limits.silence = client.silence_timeout;
    request.stop = std::move(stop);
    log_err("[API] Making POST request to {}/chat/completions", client.base_url);

    // The head decides which of the two readers gets the body.
    long status = 0;
    bool success = false;
    std::string error_body;
    std::string charset;
    EventStreamReader reader(events);
    bool done = false;

    const auto on_head = [&](const net::ResponseHead& head) {
        log_err("[API] POST request completed");
        status = head.status;
        log_err("[API] Response status: {}", status_text(status));
        success = status >= 200 && status <= 299;
        if (success)
            log_err("[API] Starting to read stream");
        else
            charset = charset_of(head.header("content-type"));
        return true;
    };
    const auto on_data = [&](std::string_view piece) {
        if (!success) {
            error_body.append(piece);
            return true;
        }
        done = reader.feed(piece);
        return !done;  // after "[DONE]" the rest of the body is not read
    };

    const auto exchange = net::perform(request, on_head, on_data);
    if (done) return {};
    if (exchange) {
        if (success) {
            reader.end_of_body();
            return {};
        }
    } else if (const net::Failure& failure = exchange.error();
               failure.kind == net::FailureKind::Cancelled) {
        if (!failure.head_seen) log_err("[API] POST request completed");
        return send_error(events, std::string(STOPPED_REQUEST_TEXT));
    } else if (!failure.head_seen) {
        log_err("[API] POST request completed");
        return send_error(events, fmt::format("error sending request for url ({}): {}", request.url,
                                              failure.message));
    } else if (success) {
        return send_error(events,
                          fmt::format("error reading the response body: {}", failure.message));
    } else {
        error_body.clear();  // an error body that cannot be read counts as empty
    }
    const std::string text = decode_to_utf8(error_body, charset);
    log_err("[API] Error response: {}", text);
    return send_error(events, fmt::format("API error {}: {}", status_text(status), text));
}

}  // namespace quorvel
