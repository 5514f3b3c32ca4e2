#include "core/mcp/server_form.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/net/url.h"

namespace quorvel::mcp {
namespace {

constexpr std::string_view SPACE = " \t\r\v\f";

std::string_view trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(SPACE);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(SPACE) - first + 1);
}

// Calls `line(text, number)` for each line of `text`, numbered from 1.
template <class F>
bool each_line(std::string_view text, F line) {
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        ++number;
        if (!line(text.substr(0, end), number)) return false;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return true;
}

bool is_variable_name(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace

std::vector<std::string> parse_arguments(std::string_view text) {
    std::vector<std::string> args;
    each_line(text, [&](std::string_view line, size_t) {
        if (auto arg = trimmed(line); !arg.empty()) args.emplace_back(arg);
        return true;
    });
    return args;
}

std::string arguments_text(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += (text.empty() ? "" : "\n") + arg;
    return text;
}

Result<std::map<std::string, std::string>> parse_environment(std::string_view text) {
    std::map<std::string, std::string> env;
    std::string error;
    each_line(text, [&](std::string_view line, size_t number) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trimmed(line).empty()) return true;
        const size_t eq = line.find('=');
        const std::string_view name = trimmed(line.substr(0, eq));
        if (eq == std::string_view::npos || !is_variable_name(name)) {
            error =
                fmt::format("Line {} of the environment is not of the form NAME=value.", number);
            return false;
        }
        env[std::string(name)] = std::string(line.substr(eq + 1));
        return true;
    });
    if (!error.empty()) return fail(error);
    return env;
}

std::string environment_text(const std::map<std::string, std::string>& env) {
    std::string text;
    for (const auto& [name, value] : env) text += (text.empty() ? "" : "\n") + name + "=" + value;
    return text;
}

Status check_server(const McpServerConfig& server) {
    if (trimmed(server.name).empty()) return fail("The server needs a name.");
    if (server.address.find('\0') != std::string::npos)
        return fail("The address holds a NUL character.");
    if (server.server_type == McpServerType::Local) {
        if (trimmed(server.address).empty())
            return fail("A local server needs the program to start.");
        return {};
    }
    auto url = net::parse_url(server.address);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return fail("The URL must be a full http:// or https:// address.");
    return {};
}

bool same_connection(const McpServerConfig& a, const McpServerConfig& b) {
    return a.server_type == b.server_type && a.address == b.address && a.args == b.args &&
           a.env == b.env && a.api_key == b.api_key;
}

const McpServerConfig* find_server(const std::vector<McpServerConfig>& servers,
                                   std::string_view id) {
    auto it = std::find_if(servers.begin(), servers.end(), [&](auto& s) { return s.id == id; });
    return it == servers.end() ? nullptr : &*it;
}

std::string new_server_id(std::string_view name, const std::vector<std::string>& taken) {
    std::string base;
    for (char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z')
            base += static_cast<char>(c - 'A' + 'a');
        else if (alnum)
            base += c;
        else if (!base.empty() && base.back() != '-')
            base += '-';
    }
    while (!base.empty() && base.back() == '-') base.pop_back();
    if (base.empty()) base = "server";
    const auto free = [&](const std::string& id) {
        return std::find(taken.begin(), taken.end(), id) == taken.end();
    };
    std::string id = base;
    for (int n = 2; !free(id); ++n) id = fmt::format("{}-{}", base, n);
    return id;
}

}  // namespace quorvel::mcp
