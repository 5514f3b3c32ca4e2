/*
 * Shortens an answer for a notification preview without cutting a character apart.
 */
#include "core/chat/notification.h"

#include "core/text/utf8.h"

namespace quorvel {

std::string truncate_preview(std::string_view text) {
    if (text.size() <= 100) return std::string(text);
    return std::string(utf8_truncate(text, 97)) + "...";
}

}  // namespace quorvel
