/*
 * Converts settings and conversation files to and from JSON through per-type field lists, and
 * gives the text forms of timestamps, message roles and server types. Message, version and
 * conversation fields are templates filled in twice: once for the owned types and once for view
 * types whose strings point into the parser's buffer. decode_conversation parses the owned form
 * and then settles its messages. decode_conversation_leaving_messages parses the view form, copies
 * out only the message count and the last message's id and time into UnreadMessages, and then
 * releases the parser's buffers. That copying must happen before the buffers are released or
 * another parse runs.
 */
#include "core/state/store_json.h"

#include "core/json/reader.h"
#include "core/state/error_reply.h"
#include "core/state/versions.h"

namespace quorvel {

using json::field;
using json::field_or_default;

namespace {

// Declared ahead because VersionView holds a vector of MessageView and MessageView holds a vector
// of VersionView; since C++17 a std::vector may be declared with an incomplete element type.
struct MessageView;

// A kept version read for its validity only.
struct VersionView {
    std::vector<MessageView> messages;
};

// A message read for its validity only: the texts are views into the parser's buffer.
struct MessageView {
    std::string_view id;
    MessageRole role = MessageRole::User;
    std::string_view content;
    // Read through Codec<Timestamp> just as in the full message, so a malformed date still makes
    // the outline fail even though the value is then dropped.
    Timestamp timestamp;
    bool error = false;
    std::vector<VersionView> versions;
    uint32_t version_index = 0;
};

// A conversation file as decode_conversation reads it, with the messages as views.
struct ConversationOutline {
    // The id and title are owned strings, unlike the message views, because they are moved into
    // the Conversation that outlives the parse.
    std::string id;
    std::string title;
    std::vector<MessageView> messages;
    Timestamp created_at;
    Timestamp updated_at;
    uint32_t file_number = 0;
};

// One field list for each reading: the outline and the full reading of a file must accept and
// refuse the same files.
template <class M>
constexpr auto message_fields() {
    // Message and MessageView both go through this one list, so a key that is missing or has the
    // wrong type is refused by both readings alike.
    return std::tuple{field("id", &M::id),
                      field("role", &M::role),
                      field("content", &M::content),
                      field("timestamp", &M::timestamp),
                      json::field_if_set("error", &M::error),
                      json::field_if_set("versions", &M::versions),
                      json::field_if_set("version_index", &M::version_index)};
}

template <class V>
constexpr auto version_fields() {
    return std::tuple{field("messages", &V::messages)};
}

template <class C>
constexpr auto conversation_fields() {
    // file_number is the only conversation key read with field_or_default; every other key here
    // goes through field.
    return std::tuple{field("id", &C::id),
                      field("title", &C::title),
                      field("messages", &C::messages),
                      field("created_at", &C::created_at),
                      field("updated_at", &C::updated_at),
                      field_or_default("file_number", &C::file_number)};
}

// The std::type_identity tag of the type being read picks the overload; the overloads for the view
// types stay inside this file.
constexpr auto json_fields(std::type_identity<MessageView>) {
    return message_fields<MessageView>();
}

constexpr auto json_fields(std::type_identity<VersionView>) {
    return version_fields<VersionView>();
}

// Messages as the program uses them: error replies of files written before errors were marked
// are marked, and versions are made consistent.
void settle(std::vector<Message>& messages) {
    // Recurses through every kept version, so an error reply nested in an older version is marked
    // just like one at the top level.
    for (Message& m : messages) {
        // Only assistant replies that are not yet marked are tested; messages from other roles, or
        // ones already flagged, are left as they are.
        if (m.role == MessageRole::Assistant && !m.error && is_unmarked_error_reply(m.content))
            m.error = true;
        // Runs on the message itself before the messages inside its versions are settled.
        settle_versions(m);
        for (MessageVersion& version : m.versions) settle(version.messages);
    }
}

constexpr auto json_fields(std::type_identity<ConversationOutline>) {
    return conversation_fields<ConversationOutline>();
}

}  // namespace

constexpr auto json_fields(std::type_identity<Message>) {
    return message_fields<Message>();
}

constexpr auto json_fields(std::type_identity<MessageVersion>) {
    return version_fields<MessageVersion>();
}

constexpr auto json_fields(std::type_identity<Conversation>) {
    return conversation_fields<Conversation>();
}

constexpr auto json_fields(std::type_identity<McpServerConfig>) {
    return std::tuple{
        field("id", &McpServerConfig::id),
        field("name", &McpServerConfig::name),
        field("server_type", &McpServerConfig::server_type),
        field("address", &McpServerConfig::address),
        field("args", &McpServerConfig::args),
        field("env", &McpServerConfig::env),
        field("api_key", &McpServerConfig::api_key),
        field("enabled", &McpServerConfig::enabled),
        field_or_default("always_allowed_tools", &McpServerConfig::always_allowed_tools)};
}

constexpr auto json_fields(std::type_identity<BuiltInToolsSettings>) {
    using B = BuiltInToolsSettings;
    return std::tuple{field("calendar_enabled", &B::calendar_enabled),
                      field("email_enabled", &B::email_enabled),
                      field("time_enabled", &B::time_enabled),
                      field("default_calendar_uid", &B::default_calendar_uid),
                      field("http_enabled", &B::http_enabled),
                      field("http_restrict_to_public_ips", &B::http_restrict_to_public_ips)};
}

constexpr auto json_fields(std::type_identity<AppSettings>) {
    return std::tuple{field("model", &AppSettings::model),
                      field("temperature", &AppSettings::temperature),
                      field("max_tokens", &AppSettings::max_tokens),
                      field("mcp_servers", &AppSettings::mcp_servers),
                      field("system_prompt", &AppSettings::system_prompt),
                      field_or_default("built_in_tools", &AppSettings::built_in_tools),
                      field("api_base_url", &AppSettings::api_base_url),
                      field_or_default("show_live_answers", &AppSettings::show_live_answers),
                      field_or_default("simple_formatting", &AppSettings::simple_formatting)};
}

namespace json {

template <>
struct Codec<Timestamp> {
    // Writes UTC with a trailing Z and the shortest exact fraction; read parses that text back
    // through parse_rfc3339.
    static void write(Writer& w, const Timestamp& t) { w.string(format_rfc3339(t)); }
    template <class V>
    static Status read(V& v, Timestamp& out) {
        std::string_view text;
        if (Status s = detail::read_string_view(v, text); !s) return s;
        // Text that is not a valid RFC 3339 date-time fails the whole file with parse_rfc3339's
        // message.
        auto t = parse_rfc3339(text);
        if (!t) return t;
        out = *t;
        return {};
    }
};

// Enumerations written as one of a fixed set of words.
template <class V, class E, size_t N>
Status read_word(V& v, E& out, const std::array<std::pair<std::string_view, E>, N>& words) {
    std::string_view text;
    if (Status s = detail::read_string_view(v, text); !s) return s;
    // Words are compared exactly, so case matters: "User" is refused as a role.
    for (const auto& [word, value] : words)
        if (word == text) {
            out = value;
            return {};
        }
    // The error lists every accepted word; for example, role "bot" gives "unknown variant `bot`,
    // expected one of `system`, `user`, `assistant`".
    std::string expected;
    for (const auto& [word, value] : words)
        expected += (expected.empty() ? "`" : ", `") + std::string(word) + "`";
    return fail(fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

constexpr std::array<std::pair<std::string_view, MessageRole>, 3> ROLE_WORDS{
    {{"system", MessageRole::System},
     {"user", MessageRole::User},
     {"assistant", MessageRole::Assistant}}};

template <>
struct Codec<MessageRole> {
    static void write(Writer& w, MessageRole r) { w.string(to_string(r)); }
    template <class V>
    static Status read(V& v, MessageRole& out) {
        return read_word(v, out, ROLE_WORDS);
    }
};

constexpr std::array<std::pair<std::string_view, McpServerType>, 2> SERVER_TYPE_WORDS{
    {{"local", McpServerType::Local}, {"remote", McpServerType::Remote}}};

template <>
struct Codec<McpServerType> {
    static void write(Writer& w, McpServerType t) {
        // Any value other than Local is written as "remote".
        w.string(t == McpServerType::Local ? "local" : "remote");
    }
    template <class V>
    static Status read(V& v, McpServerType& out) {
        return read_word(v, out, SERVER_TYPE_WORDS);
    }
};

}  // namespace json

std::string encode_settings(const AppSettings& settings) {
    return json::to_json(settings, json::Style::Pretty, json::Absent::Null);
}

Result<AppSettings> decode_settings(const std::string& text) {
    return json::parse<AppSettings>(text);
}

std::string encode_conversation(const Conversation& conversation) {
    return json::to_json(conversation, json::Style::Pretty, json::Absent::Null);
}

Result<Conversation> decode_conversation(const std::string& text) {
    auto conversation = json::parse<Conversation>(text);
    json::release_big_parse_buffers();  // a long conversation's file is read once
    // Only a successful parse is settled; on failure the error is returned unchanged.
    if (conversation) settle(conversation->messages);
    return conversation;
}

Result<Conversation> decode_conversation_leaving_messages(const std::string& text,
                                                          const std::filesystem::path& file) {
    auto outline = json::parse<ConversationOutline>(text);
    // The outline uses the same field lists as the full reading, so a file refused here would be
    // refused there too.
    if (!outline) return outline;
    auto unread = std::make_shared<UnreadMessages>();
    // Keeps the path so the messages can be read later from the same file.
    unread->file = file;
    // The messages themselves are only counted; with no messages, last_id and last_timestamp keep
    // their default values.
    unread->count = outline->messages.size();
    if (!outline->messages.empty()) {
        // The views are valid until this thread's next parse: copy what is kept now.
        unread->last_id = outline->messages.back().id;
        unread->last_timestamp = outline->messages.back().timestamp;
    }
    Conversation conversation;
    conversation.id = std::move(outline->id);
    conversation.title = std::move(outline->title);
    conversation.created_at = outline->created_at;
    conversation.updated_at = outline->updated_at;
    conversation.file_number = outline->file_number;
    conversation.unread = std::move(unread);
    json::release_big_parse_buffers();  // the views into the outline are not used past here
    return conversation;
}

}  // namespace quorvel
