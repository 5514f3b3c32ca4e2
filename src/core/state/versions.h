// The versions of a place in a conversation. Regenerating an answer or editing a message
// replaces the messages from some place on; what stood there is kept as another version of
// that place, held by the message now there (Message::versions), and the user pages through
// them. The messages of the conversation are always the version shown: they are what the model
// is sent and what a program that knows nothing of versions reads.
//
// Example:
//   // messages: [question, answer A]; A is regenerated as B
//   std::vector<Message> old = take_from(messages, 1);
//   supersede(B, std::move(old), KeepReplaced::Yes);  // B.versions == {{A}}, B at place 1 of 2
//   messages.push_back(std::move(B));
//   show_version(messages, 1, 0);                      // A shown again, B kept as a version
#pragma once

#include <cstddef>
#include <vector>

#include "core/state/app_state.h"

namespace quorvel {

/// Removes and returns the messages from `index` on (none when `index` is past the end).
std::vector<Message> take_from(std::vector<Message>& messages, size_t index);

/// Whether superseded messages become a version of their own.
enum class KeepReplaced { Yes, No };

/// Makes `head` the message at the place where `replaced` began. `head` takes over that place's
/// versions. With KeepReplaced::Yes the replaced messages stay one of them, at their position,
/// and `head` comes last; with No they are dropped and `head` takes their position. Nothing
/// replaced: `head` is left as it is.
void supersede(Message& head, std::vector<Message> replaced, KeepReplaced keep);

/// How many versions the place of `message` has (1 without other versions).
size_t version_count(const Message& message);

/// Shows version `version` (0 = the first) of place `index`: the messages from `index` on are
/// swapped with that version's. False, changing nothing, when either is out of range.
bool show_version(std::vector<Message>& messages, size_t index, size_t version);

/// Makes versions read from a file consistent: empty versions are dropped (also inside kept
/// versions) and the shown version's position is kept within range.
void settle_versions(Message& message);

}  // namespace quorvel
