// The models a chat service offers: GET {base}/models, answered with the OpenAI-compatible
// list {"data": [{"id": "model-name", ...}, ...]}.
//
// Example (off the UI thread):
//   auto models = list_models({.base_url = "http://127.0.0.1:8080/v1", .api_key = key});
//   if (models) for (const std::string& id : *models) ...; else show(models.error());
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel {

/// The largest model list read; a longer answer is refused.
inline constexpr size_t MAX_MODEL_LIST_BYTES = 4 * 1024 * 1024;
/// The most of an error answer's body quoted in the error text.
inline constexpr size_t MAX_MODEL_ERROR_BODY_BYTES = 300;

/// Where to ask and how long to wait.
struct ModelsQuery {
    std::string base_url;  ///< the API base, without "/models"
    std::string api_key;   ///< sent as a bearer token
    /// Give up when no connection is made within this time.
    std::chrono::milliseconds connect_timeout{10'000};
    /// Give up when the answer's head, or then its body, takes longer than this.
    std::chrono::milliseconds answer_timeout{20'000};
};

/// Asks the service for its models and returns their ids in the order listed, each once.
/// Blocks: call off the UI thread. The error says why, in the chat request's words:
/// "error sending request for url (...): ...", "API error 401 Unauthorized: ..." (the body cut
/// to MAX_MODEL_ERROR_BODY_BYTES), "the answer is not a model list: ...". A stop request ends
/// the exchange within about 100 ms.
Result<std::vector<std::string>> list_models(const ModelsQuery& query, std::stop_token stop = {});

/// The ids of a model list's entries, in order, empty ids left out and each id once. Entries
/// need an "id"; every other key is skipped.
Result<std::vector<std::string>> decode_model_list(std::string_view body);

}  // namespace quorvel
