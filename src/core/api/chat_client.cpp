#include "core/api/chat_client.h"

#include <fmt/format.h>

#include <charconv>

#include "core/api/limits.h"
#include "core/log.h"
#include "core/net/http.h"
#include "core/text/charset.h"
#include "core/text/utf8.h"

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

// The start of an error response's body. Reading stops once MAX_ERROR_BODY_BYTES are passed: a
// server can send an endless body, and what follows the start rarely says more.
struct ErrorBody {
    std::string kept;
    uint64_t beyond = 0;  // bytes received past the limit
    bool cut = false;     // reading stopped at the limit

    // False once the limit is passed: the rest is not to be read.
    bool take(std::string_view piece) {
        const size_t room = MAX_ERROR_BODY_BYTES - kept.size();
        kept.append(piece.substr(0, room));
        if (piece.size() <= room) return true;
        beyond += piece.size() - room;
        cut = true;
        return false;
    }
};

std::optional<uint64_t> content_length(const net::ResponseHead& head) {
    const std::string value = head.header("content-length");
    uint64_t n = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (value.empty() || error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    return n;
}

// The body as the error message shows it: decoded, and when cut, cut between characters and
// followed by how much is left out (exactly when the head announced the length).
std::string error_body_text(const ErrorBody& body, const std::string& charset,
                            std::optional<uint64_t> announced) {
    if (!body.cut) return decode_to_utf8(body.kept, charset);
    std::string_view shown = body.kept;
    if (charset.empty() || charset == "utf-8" || charset == "utf8")
        shown = shown.substr(0, complete_prefix_length(shown));
    const uint64_t received = body.kept.size() + body.beyond;
    const bool exact = announced && *announced >= received;
    return with_cut_mark(decode_to_utf8(shown, charset),
                         (exact ? *announced : received) - shown.size(), exact);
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
    log_err("[API] Making POST request to {}/chat/completions", redact_urls(client.base_url));

    // The head decides which of the two readers gets the body.
    long status = 0;
    bool success = false;
    ErrorBody error_body;
    std::string charset;
    std::optional<uint64_t> announced_length;
    EventStreamReader reader(events, client.stream_limits);
    bool done = false;

    const auto on_head = [&](const net::ResponseHead& head) {
        log_err("[API] POST request completed");
        status = head.status;
        log_err("[API] Response status: {}", status_text(status));
        success = status >= 200 && status <= 299;
        if (success) {
            log_err("[API] Starting to read stream");
        } else {
            charset = charset_of(head.header("content-type"));
            announced_length = content_length(head);
        }
        return true;
    };
    const auto on_data = [&](std::string_view piece) {
        if (!success) return error_body.take(piece);
        done = reader.feed(piece);
        return !done;  // after "[DONE]" or a cut the rest of the body is not read
    };

    const auto exchange = net::perform(request, on_head, on_data);
    if (const auto& cut = reader.error()) return fail(*cut);  // its Error event is sent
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
        return send_error(events, fmt::format("error sending request for url ({}): {}",
                                              redact_urls(request.url), failure.message));
    } else if (success) {
        return send_error(events,
                          fmt::format("error reading the response body: {}", failure.message));
    } else if (!error_body.cut) {
        error_body = {};  // an error body that cannot be read counts as empty
    }
    const std::string text = error_body_text(error_body, charset, announced_length);
    log_err("[API] Error response: {}", text);
    return send_error(events, fmt::format("API error {}: {}", status_text(status), text));
}

}  // namespace quorvel
