// The server's model list against a real HTTP server on loopback.
#include <gtest/gtest.h>

#include "core/api/models.h"
#include "fixtures/models_server.h"

namespace quorvel {
namespace {

using Ids = std::vector<std::string>;
using test::ModelsServer;

TEST(ModelList, ListedIdsInOrderEachOnceOtherKeysSkipped) {
    ModelsServer server;
    server.answer(200, R"({"object":"list","data":[
        {"id":"quorvel-apex","object":"model","owned_by":"q","created":1},
        {"id":"local-7b","permission":[{"x":1}]},
        {"id":""},
        {"id":"quorvel-apex"}]})");
    const auto models = list_models({.base_url = server.base_url(), .api_key = "sk-models"});
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(*models, (Ids{"quorvel-apex", "local-7b"}));
    EXPECT_EQ(server.authorization(), "Bearer sk-models");

    server.answer(200, R"({"data":[]})");
    const auto none = list_models({.base_url = server.base_url(), .api_key = "k"});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST(ModelList, FailuresSayWhyInTheChatRequestsWords) {
    ModelsServer server;
    struct Case {
        int status;
        std::string body;
        std::string error_start;
    };
    const std::vector<Case> cases = {
        {401, R"({"error":"bad key"})", R"(API error 401 Unauthorized: {"error":"bad key"})"},
        {404, std::string(1000, 'x'),
         "API error 404 Not Found: " + std::string(300, 'x') + "\u2026"},
        {200, R"({"models":["a"]})", "the answer is not a model list: missing field `data`"},
        {200, R"({"data":[{"name":"a"}]})", "the answer is not a model list: missing field `id`"},
        {200, "<html>", "the answer is not a model list: "},
    };
    for (const Case& c : cases) {
        server.answer(c.status, c.body);
        const auto models = list_models({.base_url = server.base_url(), .api_key = "k"});
        ASSERT_FALSE(models) << c.body;
        EXPECT_EQ(models.error().rfind(c.error_start, 0), 0u) << models.error();
    }

    // Nobody listening: the connection's failure, with the address asked.
    std::string base;
    {
        ModelsServer gone;
        base = gone.base_url();
    }
    const auto refused = list_models({.base_url = base, .api_key = "k"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("error sending request for url (" + base + "/models)", 0), 0u)
        << refused.error();
}

TEST(ModelList, DecodingAlone) {
    EXPECT_EQ(*decode_model_list(R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})"),
              (Ids{"b", "a"}));
    EXPECT_FALSE(decode_model_list(R"({"data":{"id":"a"}})"));
    EXPECT_FALSE(decode_model_list(R"({"data":[{"id":1}]})"));
    EXPECT_FALSE(decode_model_list(R"([])"));
}

}  // namespace
}  // namespace quorvel
