/*
 * Runs one tool call from the model. The argument text is parsed into JSON, run_tool dispatches on
 * the tool's name, and the outcome or its error is rendered as compact JSON in a "tool" message.
 * External tools go to their server through McpManager instead. It also holds the argument helpers
 * that every tool uses and the current-time tool.
 */
#include "core/tools/dispatch.h"

#include <fmt/format.h>

#include <ctime>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/tools/calendar.h"
#include "core/tools/mail.h"
#include "core/tools/web_fetch.h"

namespace quorvel {
namespace {

// Gives null when the arguments are not an object or lack the key. The name is copied into a
// std::string for the lookup.
const nlohmann::json* find(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(name));
    return it == args.end() ? nullptr : &*it;
}

nlohmann::json error_object(std::string_view message) {
    return {{"error", message}};
}

// The outcome of one tool: its result object, or a failure message.
Result<nlohmann::json> run_tool(std::string_view name, const nlohmann::json& args,
                                const std::optional<std::string>& default_calendar_uid,
                                bool restrict_to_public_ips) {
    // Names are compared in turn, and anything unmatched fails with "Unknown function". Only
    // http_get uses the public-address flag, and only calendar_create_event uses the default
    // calendar UID.
    if (name == "now") return now_tool();
    if (name == "http_get") return http_get_tool(args, restrict_to_public_ips);
    if (name == "email_compose") return email_compose(args);
    if (name == "email_check_availability") return email_check_availability();
    if (name == "email_list_accounts") return email_list_accounts();
    if (name == "email_get_recent") return email_get_recent(args);
    if (name == "email_search") return email_search(args);
    if (name == "calendar_check_availability") return calendar_check_availability();
    if (name == "calendar_list_calendars") return calendar_list_calendars();
    if (name == "calendar_get_events") return calendar_get_events(args);
    if (name == "calendar_create_event") return calendar_create_event(args, default_calendar_uid);
    return fail(fmt::format("Unknown function: {}", name));
}

}  // namespace

Result<std::string> required_text(const nlohmann::json& args, std::string_view name) {
    const nlohmann::json* v = find(args, name);
    // A value that is present but not a string, such as 5, is reported exactly like an absent one.
    if (!v || !v->is_string()) return fail(fmt::format("Missing required parameter: {}", name));
    return v->get<std::string>();
}

std::string optional_text(const nlohmann::json& args, std::string_view name) {
    const nlohmann::json* v = find(args, name);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

uint64_t optional_count(const nlohmann::json& args, std::string_view name, uint64_t fallback,
                        uint64_t maximum) {
    const nlohmann::json* v = find(args, name);
    // The fallback is returned as given and is not lowered to `maximum`.
    if (!v) return fallback;
    uint64_t n;
    // For example, 200 with a maximum of 50 gives 50, while -3, 2.5 or "10" each give the
    // fallback.
    if (v->is_number_unsigned())
        n = v->get<uint64_t>();
    else if (v->is_number_integer() && v->get<int64_t>() >= 0)
        n = static_cast<uint64_t>(v->get<int64_t>());
    else
        return fallback;
    return std::min(n, maximum);
}

nlohmann::json now_tool() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char date[16], time[16], datetime[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    std::strftime(datetime, sizeof datetime, "%Y-%m-%d %H:%M:%S", &local);
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    // tm_gmtoff is seconds east of UTC. For example, -19800 gives 330 minutes, which is rendered
    // as "-05:30".
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    return {{"datetime", datetime},
            {"date", date},
            {"time", time},
            {"timezone",
             fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60)},
            {"day_of_week", DAYS[local.tm_wday]},
            {"year", local.tm_year + 1900},
            {"month", local.tm_mon + 1},
            {"day", local.tm_mday},
            {"hour", local.tm_hour},
            {"minute", local.tm_min}};
}

ChatMessage execute_tool_call(const ToolCall& call,
                              const std::optional<std::string>& default_calendar_uid,
                              bool restrict_to_public_ips) {
    // Unreadable arguments count as an empty object; the model still gets a sensible answer.
    auto parsed = json::parse_value(call.function.arguments);
    // An empty object makes tools with required parameters answer "Missing required parameter"
    // instead of failing on the text.
    const nlohmann::json args = parsed ? std::move(*parsed) : nlohmann::json::object();
    auto outcome = run_tool(call.function.name, args, default_calendar_uid, restrict_to_public_ips);
    const std::string content =
        json::to_compact(outcome ? *outcome : error_object(outcome.error()));
    // The message has role "tool", the JSON text as content, no tool calls, and the id of the call
    // it answers.
    return ChatMessage{"tool", content, std::nullopt, call.id};
}

ChatMessage execute_external_tool_call(const ToolCall& call, const mcp::ExternalTool& tool,
                                       mcp::McpManager& servers, std::stop_token stop) {
    // The server's answer text becomes the content as it stands.
    return ChatMessage{"tool", servers.call(tool, call.function.arguments, std::move(stop)),
                       std::nullopt, call.id};
}

}  // namespace quorvel
