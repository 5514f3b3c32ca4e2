// What assistive technology reads of a conversation view: a list named "Messages" with one item
// per message (named by its sender and first words, with the whole shown text behind it), the
// progress row, and its Stop button.
#pragma once

namespace quorvel::ui {

/// Makes Qt give every ConversationView the interface above. Call once, after the
/// QApplication exists (the view's constructor does).
void installViewAccessibility();

}  // namespace quorvel::ui
