#include "core/mcp/tool_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace quorvel::mcp {
namespace {

constexpr size_t MAX_NAME = 64;
constexpr size_t MAX_SERVER_PART = 24;
constexpr std::string_view SEPARATOR = "__";

bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Runs of other bytes become one "_"; cut to `max` bytes; "_" and "-" are trimmed from both
// ends.
std::string reduce(std::string_view text, std::string_view fallback, size_t max = MAX_NAME) {
    std::string out;
    bool in_run = false;
    for (char c : text) {
        if (allowed(c)) {
            out += c;
            in_run = false;
        } else if (!in_run) {
            out += '_';
            in_run = true;
        }
    }
    const size_t first = out.find_first_not_of("_-");
    if (first == std::string::npos) return std::string(fallback);
    out.erase(0, first);
    out.resize(std::min(out.size(), max));
    out.erase(out.find_last_not_of("_-") + 1);
    return out;
}

uint32_t fnv1a(std::string_view text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// `prefix` + `base`, made unique among `taken` by a "_2", "_3", ... suffix; `base` is cut so
// that the whole stays within `limit` bytes.
std::string unique(const std::string& prefix, const std::string& base, size_t limit,
                   std::set<std::string>& taken) {
    std::string name = prefix + base.substr(0, limit - prefix.size());
    for (int n = 2; taken.contains(name); ++n) {
        const std::string suffix = fmt::format("_{}", n);
        name = prefix + base.substr(0, limit - prefix.size() - suffix.size()) + suffix;
    }
    taken.insert(name);
    return name;
}

}  // namespace

bool is_valid_model_tool_name(std::string_view name) {
    return !name.empty() && name.size() <= MAX_NAME &&
           std::all_of(name.begin(), name.end(), allowed);
}

std::vector<std::vector<std::string>> model_tool_names(const std::vector<ServerToolNames>& servers,
                                                       const std::set<std::string>& reserved) {
    std::set<std::string> server_parts;
    std::set<std::string> taken = reserved;
    std::vector<std::vector<std::string>> out;
    for (const ServerToolNames& server : servers) {
        const std::string prefix = unique("", reduce(server.server, "server", MAX_SERVER_PART),
                                          MAX_SERVER_PART, server_parts) +
                                   std::string(SEPARATOR);
        std::vector<std::string>& names = out.emplace_back();
        for (const std::string& tool : server.tools) {
            std::string part = reduce(tool, "tool");
            if (prefix.size() + part.size() > MAX_NAME) {
                const std::string hash = fmt::format("_{:06x}", fnv1a(tool) & 0xffffff);
                part = part.substr(0, MAX_NAME - prefix.size() - hash.size()) + hash;
            }
            names.push_back(unique(prefix, part, MAX_NAME, taken));
        }
    }
    return out;
}

}  // namespace quorvel::mcp
