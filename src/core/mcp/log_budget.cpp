#include "core/mcp/log_budget.h"

#include "core/log.h"
#include "core/text/utf8.h"

namespace quorvel::mcp {
namespace {

constexpr size_t MAX_LOGGED_TEXT = 2048;

std::string loggable(std::string_view text) {
    std::string out = utf8_lossy(utf8_truncate(text, MAX_LOGGED_TEXT));
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
    if (text.size() > MAX_LOGGED_TEXT) out += " [...]";
    return out;
}

}  // namespace

void log_limited(LogBudget& budget, std::string_view server, std::string_view text) {
    size_t held_back = 0;
    if (!budget.take(held_back)) return;
    if (held_back > 0) log_err("[MCP] {}: ({} lines not shown)", server, held_back);
    log_line(server, text);
}

void log_line(std::string_view server, std::string_view text) {
    log_err("[MCP] {}: {}", loggable(server), loggable(text));
}

}  // namespace quorvel::mcp
