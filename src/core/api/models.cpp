/*
 * Fetches a service's model ids with one GET, collecting the body only up to a size cap. It then
 * turns the status, the transfer failure or the body into either an error text or the list of ids.
 * decode_model_list does the JSON part and drops empty and repeated ids; list_models runs the
 * exchange and decides which error is reported.
 */
#include "core/api/models.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/api/chat_client.h"
#include "core/json/reader.h"
#include "core/log.h"
#include "core/net/http.h"
#include "core/text/utf8.h"

namespace quorvel {
namespace {

struct ModelEntry {
    std::string id;
};

struct ModelList {
    std::vector<ModelEntry> data;
};

constexpr auto json_fields(std::type_identity<ModelEntry>) {
    return std::tuple{json::field("id", &ModelEntry::id)};
}

constexpr auto json_fields(std::type_identity<ModelList>) {
    return std::tuple{json::field("data", &ModelList::data)};
}

}  // namespace

Result<std::vector<std::string>> decode_model_list(std::string_view body) {
    auto list = json::parse<ModelList>(body);
    if (!list) return fail("the answer is not a model list: " + list.error());
    std::vector<std::string> ids;
    // The views point into list's entries, which the loop never changes, so they stay valid until
    // the function returns.
    std::set<std::string_view> seen;
    for (const ModelEntry& entry : list->data)
        if (!entry.id.empty() && seen.insert(entry.id).second) ids.push_back(entry.id);
    return ids;
}

Result<std::vector<std::string>> list_models(const ModelsQuery& query, std::stop_token stop) {
    net::Request request;
    request.method = "GET";
    request.url = query.base_url + "/models";
    request.headers = {{"Authorization", "Bearer " + query.api_key},
                       {"Accept", "application/json"}};
    request.limits.connect = query.connect_timeout;
    request.limits.headers = query.answer_timeout;
    request.limits.body = query.answer_timeout;
    request.stop = std::move(stop);

    // Stays 0 when no head arrives, which fails the 2xx check below.
    long status = 0;
    std::string body;
    bool too_long = false;
    const auto on_head = [&](const net::ResponseHead& head) {
        status = head.status;
        return true;
    };
    const auto on_data = [&](std::string_view piece) {
        // The piece that would cross the cap is not appended, so body never exceeds
        // MAX_MODEL_LIST_BYTES; too_long records why the transfer was cut.
        if (body.size() + piece.size() > MAX_MODEL_LIST_BYTES) {
            too_long = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    const auto exchange = net::perform(request, on_head, on_data);
    const bool success = status >= 200 && status <= 299;
    Result<std::vector<std::string>> result = fail(std::string());
    // A body cut for length is reported as too long on a 2xx status and as an API error otherwise,
    // never as a transfer failure.
    if (too_long && success) {
        result = fail(fmt::format("the model list is longer than {} MiB",
                                  MAX_MODEL_LIST_BYTES / (1024 * 1024)));
    } else if (!exchange && !too_long) {
        const net::Failure& failure = exchange.error();
        result = fail(failure.head_seen
                          ? fmt::format("error reading the response body: {}", failure.message)
                          : fmt::format("error sending request for url ({}): {}", request.url,
                                        failure.message));
    } else if (!success) {
        // Example: a 500-byte error body is cut to at most 300 bytes on a character boundary and
        // gets an ellipsis; a body stopped by the cap gets one too.
        std::string quoted(utf8_truncate(body, MAX_MODEL_ERROR_BODY_BYTES));
        if (quoted.size() < body.size() || too_long) quoted += "\u2026";
        result = fail(fmt::format("API error {}: {}", status_text(status), quoted));
    } else {
        result = decode_model_list(body);
    }
    if (result)
        log_err("[API] {}/models lists {} models", query.base_url, result->size());
    else
        log_err("[API] Could not list the models at {}/models: {}", query.base_url, result.error());
    return result;
}

}  // namespace quorvel
