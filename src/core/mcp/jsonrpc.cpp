#include "core/mcp/jsonrpc.h"

#include <optional>

#include "core/json/reader.h"
#include "core/json/writer.h"

namespace quorvel::mcp {
namespace {

// Every member a message may have; which ones are present decides its kind.
struct Envelope {
    std::string jsonrpc;
    std::optional<nlohmann::json> id;
    std::optional<std::string> method;
    std::optional<nlohmann::json> params;
    std::optional<nlohmann::json> result;
    std::optional<nlohmann::json> error;
};

constexpr auto json_fields(std::type_identity<Envelope>) {
    using json::field;
    return std::tuple{field("jsonrpc", &Envelope::jsonrpc), field("id", &Envelope::id),
                      field("method", &Envelope::method),   field("params", &Envelope::params),
                      field("result", &Envelope::result),   field("error", &Envelope::error)};
}

bool is_valid_id(const nlohmann::json& id) {
    return id.is_string() || id.is_number_integer();
}

// An error object is read leniently: its request is still answered when a server gets the
// code's type or the message wrong.
void take_error(const nlohmann::json& error, Message& out) {
    out.error_message = "the server reported an error without a message";
    if (!error.is_object()) return;
    if (auto code = error.find("code"); code != error.end() && code->is_number_integer())
        out.error_code = code->get<int64_t>();
    if (auto text = error.find("message");
        text != error.end() && text->is_string() && !text->get_ref<const std::string&>().empty())
        out.error_message = text->get<std::string>();
}

Result<Message> classify(Envelope&& e) {
    if (e.jsonrpc != "2.0") return fail("not a JSON-RPC 2.0 message");
    if (e.id && !is_valid_id(*e.id)) return fail("the id is neither an integer nor a string");
    Message m;
    if (e.id) m.id = std::move(*e.id);
    if (e.method) {
        if (e.result || e.error) return fail("a message is both a call and an answer");
        m.kind = m.id.is_null() ? MessageKind::Notification : MessageKind::Request;
        m.method = std::move(*e.method);
        if (e.params) m.params = std::move(*e.params);
        return m;
    }
    if (e.result && e.error) return fail("an answer holds both a result and an error");
    if (e.result) {
        if (m.id.is_null()) return fail("a result without an id");
        m.kind = MessageKind::Result;
        m.result = std::move(*e.result);
        return m;
    }
    if (e.error) {
        m.kind = MessageKind::Error;
        take_error(*e.error, m);
        return m;
    }
    return fail("neither a call nor an answer");
}

// The members every message starts with.
json::Writer& begin(json::Writer& w) {
    return w.begin_object().key("jsonrpc").string("2.0");
}

void write_id(json::Writer& w, const nlohmann::json& id) {
    w.key("id").value(id);
}

std::string call_text(const nlohmann::json* id, std::string_view method,
                      const nlohmann::json& params) {
    json::Writer w;
    begin(w);
    if (id) write_id(w, *id);
    w.key("method").string(method);
    if (!params.is_null()) w.key("params").value(params);
    return w.end_object().take();
}

}  // namespace

Result<Message> read_message(std::string_view text) {
    // The strict reader also takes a record written as an array of its fields; a message is
    // only ever an object (batches are not part of the protocol).
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || text[first] != '{') return fail("not a JSON object");
    auto envelope = json::parse<Envelope>(text);
    if (!envelope) return envelope;
    return classify(std::move(*envelope));
}

std::string request_text(int64_t id, std::string_view method, const nlohmann::json& params) {
    const nlohmann::json id_value = id;
    return call_text(&id_value, method, params);
}

std::string notification_text(std::string_view method, const nlohmann::json& params) {
    return call_text(nullptr, method, params);
}

std::string result_text(const nlohmann::json& id, const nlohmann::json& result) {
    json::Writer w;
    begin(w);
    write_id(w, id);
    w.key("result").value(result);
    return w.end_object().take();
}

std::string error_text(const nlohmann::json& id, int64_t code, std::string_view message) {
    json::Writer w;
    begin(w);
    write_id(w, id);
    w.key("error").begin_object().key("code").integer(code).key("message").string(message);
    w.end_object();
    return w.end_object().take();
}

}  // namespace quorvel::mcp
