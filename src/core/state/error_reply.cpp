/*
 * Builds the error reply text, and recognises the older, unmarked error replies by their exact
 * shape. It strips the "Error: " prefix, then checks the rest in turn against a status line, a
 * send failure, four fixed openings, and the tool-loop message with one of its two endings.
 */
#include "core/state/error_reply.h"

#include <array>

namespace quorvel {
namespace {

constexpr std::string_view PREFIX = "Error: ";

// "API error 404 Not Found: ..." (the status as a three-digit code and its phrase).
bool is_status_error(std::string_view rest) {
    constexpr std::string_view API = "API error ";
    if (!rest.starts_with(API)) return false;
    rest.remove_prefix(API.size());
    // After "API error " the rest needs at least five bytes, with three digits before a space at
    // index 3: "404 Not Found: x" passes, while "404: x" fails because rest[3] is ':'.
    if (rest.size() < 5 || rest[3] != ' ') return false;
    for (size_t i = 0; i < 3; ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    // The search starts at index 4, so the ": " must come after the space that follows the code.
    return rest.find(": ", 4) != std::string_view::npos;
}

// "error sending request for url (URL)" and what the HTTP client said.
bool is_send_error(std::string_view rest) {
    constexpr std::string_view SEND = "error sending request for url (";
    return rest.starts_with(SEND) && rest.find(')', SEND.size()) != std::string_view::npos;
}

}  // namespace

std::string error_reply_text(std::string_view what) {
    std::string text(PREFIX);
    text += what;
    return text;
}

bool is_unmarked_error_reply(std::string_view content) {
    if (!content.starts_with(PREFIX)) return false;
    const std::string_view rest = content.substr(PREFIX.size());
    if (is_status_error(rest) || is_send_error(rest)) return true;
    constexpr std::array<std::string_view, 4> STARTS{
        "error reading the response body: ",
        "error decoding response body",
        "the answer was cut off: ",
        "the turn was cut off: ",
    };
    for (std::string_view start : STARTS)
        if (rest.starts_with(start)) return true;
    constexpr std::string_view LOOP = "Too many tool call iterations. ";
    if (!rest.starts_with(LOOP)) return false;
    const std::string_view why = rest.substr(LOOP.size());
    // The tool-loop text must end exactly with the stuck-loop sentence, or go on with the last
    // tool error; any other ending is taken for a real answer.
    return why == "The model may be stuck in a loop." || why.starts_with("Last tool error: ");
}

}  // namespace quorvel
