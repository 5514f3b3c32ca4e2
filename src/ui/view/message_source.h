// Where a conversation view reads the stored messages of its conversation, so that their texts
// stay in one place (the application state) rather than being copied into the view. No Qt here.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace quorvel::ui {

/// The name shown with a failed turn's error reply.
inline constexpr std::string_view ERROR_SENDER = "Not answered";

/// One message as a source holds it; valid only during the visit that hands it out.
struct MessageRef {
    std::string_view sender;  ///< "You", "Quorvel", "System"
    std::string_view text;    ///< as written (an answer's Markdown included)
    bool fromUser = false;
    bool error = false;  ///< a failed turn's error reply, not an answer
};

/// The stored messages of one conversation, oldest first. Messages are only ever appended.
class MessageSource {
  public:
    using Visitor = std::function<void(size_t index, const MessageRef& message)>;

    virtual ~MessageSource() = default;

    /// Whether the messages can be visited without reading a file.
    virtual bool ready() const = 0;
    /// Brings the messages into memory. May wait for the disk: call off the UI thread (or where
    /// a wait does not matter). Safe to call when ready already.
    virtual void prepare() = 0;
    /// Calls `visit` for each message of [first, last) that exists, in order, while none of
    /// them can change; `visit` must not call back into the source.
    virtual void visit(size_t first, size_t last, const Visitor& visit) const = 0;
};

}  // namespace quorvel::ui
