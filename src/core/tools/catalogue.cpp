/*
 * Builds the tool definitions offered to the model: each is a "function" entry whose parameters
 * form a JSON Schema object built from a list of Param records. The built-in groups are added in a
 * fixed order, each only when its flag is on. The overload with an external set appends the
 * connected servers' tools, limited to the room left under mcp::MAX_OFFERED_TOOLS.
 */
#include "core/tools/catalogue.h"

#include <initializer_list>

namespace quorvel {
namespace {

struct Param {
    const char* name;
    const char* type;
    const char* description;
    bool required;
    // Extra schema keys, such as bounds, that are merged into the parameter's schema.
    nlohmann::json extra = nlohmann::json::object();  // further schema keys
};

// For example, a single required string "url" gives
// {"type":"object","properties":{"url":{"type":"string","description":...}},"required":["url"]}.
// With no params, both properties and required are empty.
ToolDefinition tool(const char* name, const char* description,
                    std::initializer_list<Param> params) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    for (const Param& p : params) {
        // The extra keys are copied first, so "type" and "description" overwrite any keys of the
        // same name in extra.
        nlohmann::json schema = p.extra;
        schema["type"] = p.type;
        schema["description"] = p.description;
        properties[p.name] = std::move(schema);
        if (p.required) required.push_back(p.name);
    }
    nlohmann::json parameters = {{"type", "object"},
                                 {"properties", std::move(properties)},
                                 {"required", std::move(required)}};
    return ToolDefinition{"function", FunctionDefinition{name, description, std::move(parameters)}};
}

}  // namespace

std::vector<ToolDefinition> build_tool_definitions(const BuiltInToolsSettings& flags) {
    std::vector<ToolDefinition> tools;
    // The four calendar tools match the names that run_tool in dispatch answers.
    if (flags.calendar_enabled) {
        tools.push_back(tool("calendar_check_availability",
                             "Check if the calendar service is available and accessible.", {}));
        tools.push_back(tool(
            "calendar_list_calendars",
            "List all calendars the user has configured (e.g., Google Calendar, local calendars).",
            {}));
        tools.push_back(tool(
            "calendar_get_events",
            "Get calendar events within a date range from all configured calendars.",
            {{"date_start", "string", "Start date (YYYY-MM-DD format, e.g., 2025-10-22)", true},
             {"date_end", "string", "End date (YYYY-MM-DD format, e.g., 2025-10-22)", true}}));
        tools.push_back(tool(
            "calendar_create_event", "Create a new event in the user's default calendar.",
            {{"summary", "string", "Event title", true},
             {"start_time", "string",
              "Start datetime (YYYYMMDDTHHMMSS, e.g., 20251022T140000 for Oct 22, 2025 at 2pm)",
              true},
             {"end_time", "string", "End datetime (YYYYMMDDTHHMMSS, e.g., 20251022T150000)", true},
             {"description", "string", "Event description (optional)", false},
             {"location", "string", "Event location (optional)", false},
             {"all_day", "boolean", "All-day event flag (default: false)", false}}));
    }
    // Only email_compose is offered here, although run_tool also answers the other email names.
    if (flags.email_enabled) {
        tools.push_back(tool("email_compose",
                             "Create a new draft email in the system email client with pre-filled "
                             "recipient, subject, and "
                             "body. The draft will be opened for review before sending.",
                             {{"to", "string", "Recipient email address", true},
                              {"subject", "string", "Email subject line", true},
                              {"body", "string", "Email body text", true}}));
    }
    if (flags.time_enabled) {
        tools.push_back(tool("now",
                             "Get the current date and time. Useful for determining relative dates "
                             "like 'tomorrow' or "
                             "'next week'.",
                             {}));
    }
    // The timeout schema bounds the value to 5 through 60 seconds.
    if (flags.http_enabled) {
        tools.push_back(tool(
            "http_get", "Make an HTTP GET request to a public URL and return the response content.",
            {{"url", "string", "The URL to fetch (must be a public HTTP/HTTPS URL)", true},
             {"timeout",
              "integer",
              "Request timeout in seconds (default: 30, max: 60)",
              false,
              {{"minimum", 5}, {"maximum", 60}}}}));
    }
    return tools;
}

std::vector<ToolDefinition> build_tool_definitions(const BuiltInToolsSettings& flags,
                                                   const mcp::ExternalToolSet& external) {
    std::vector<ToolDefinition> tools = build_tool_definitions(flags);
    // The count passed is the room left after the built-in tools. For example, seven built-ins
    // leave mcp::MAX_OFFERED_TOOLS minus seven for the servers.
    auto more = external.definitions(mcp::MAX_OFFERED_TOOLS - tools.size());
    tools.insert(tools.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    return tools;
}

}  // namespace quorvel
