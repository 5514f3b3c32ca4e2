// The replies that report a failed turn. A failed turn is stored as an assistant message marked
// `error` (Message::error): kept, so that nothing the user saw is lost, but never taken for an
// answer. Files written before that mark existed hold such replies unmarked; they are known by
// the exact forms the program wrote them in.
#pragma once

#include <string>
#include <string_view>

namespace quorvel {

/// The reply for a failed request or turn: "Error: " and what went wrong.
std::string error_reply_text(std::string_view what);

/// Whether an unmarked assistant message's text is one of the error replies the program writes:
/// "Error: " followed by one of the failure texts of the chat request ("API error 500 Internal
/// Server Error: ...", "error sending request for url (...)...", "error reading the response
/// body: ...", "error decoding response body..."), of the tool loop ("Too many tool call
/// iterations. ...") or of the limits on what a server sends ("the answer was cut off: ...",
/// "the turn was cut off: ..."). An answer that merely begins with "Error: " is not one.
bool is_unmarked_error_reply(std::string_view content);

}  // namespace quorvel
