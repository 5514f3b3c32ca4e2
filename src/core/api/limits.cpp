/*
 * Formats the limit sizes and cut marks that error messages show.
 */
#include "core/api/limits.h"

#include <fmt/format.h>

namespace quorvel {

std::string limit_text(size_t bytes) {
    // Only whole multiples take a unit: 65536 gives 64 KiB, 16777216 gives 16 MiB, and 1000 stays
    // 1000 bytes.
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
    return fmt::format("{} bytes", bytes);
}

std::string with_cut_mark(std::string text, uint64_t more, bool exact) {
    text += fmt::format("\u2026({}{} bytes more)", exact ? "" : "at least ", more);
    return text;
}

}  // namespace quorvel
