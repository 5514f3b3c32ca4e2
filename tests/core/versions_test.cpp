// Error replies and versions in the conversation file: how they are written, how files written
// before either existed read, and paging through the versions of a place.
#include <gtest/gtest.h>

#include "core/chat/turn_start.h"
#include "core/state/error_reply.h"
#include "core/state/store_json.h"
#include "core/state/versions.h"

namespace quorvel {
namespace {

using Texts = std::vector<std::string>;

Message said(MessageRole role, std::string text) {
    return new_message(role, std::move(text));
}

Texts texts_of(const std::vector<Message>& messages) {
    Texts out;
    for (const Message& m : messages) out.push_back(m.content);
    return out;
}

std::string file_with(const std::string& message) {
    return R"({"id":"c","title":"t","messages":[)" + message +
           R"(],"created_at":"2025-10-22T14:00:00Z","updated_at":"2025-10-22T14:00:00Z"})";
}

std::string assistant_says(const std::string& json_text) {
    return R"({"id":"m","role":"assistant","content":)" + json_text +
           R"(,"timestamp":"2025-10-22T14:00:00Z"})";
}

TEST(ErrorReplies, OlderFilesAreKnownByTheExactFormsTheProgramWrote) {
    struct Case {
        std::string content;
        bool error;
    };
    const std::vector<Case> cases = {
        {"Error: API error 500 Internal Server Error: {\"error\":\"down\"}", true},
        {"Error: API error 401 Unauthorized: ", true},
        {"Error: error sending request for url (http://127.0.0.1:9/v1/chat/completions): "
         "Couldn't connect to server",
         true},
        {"Error: error reading the response body: Timeout was reached", true},
        {"Error: error decoding response body: expected value at line 1 column 1", true},
        {"Error: Too many tool call iterations. The model may be stuck in a loop.", true},
        {"Error: Too many tool call iterations. Last tool error: {\"error\":\"x\"}", true},
        // Answers that merely begin with "Error: " or quote one.
        {"Error: this is how your compiler reports it.", false},
        {"Error: API error handling is explained below: ...", false},
        {"Error: API error 5000 Internal: x", false},
        {"Error: Too many tool call iterations. Really.", false},
        {"The reply was Error: API error 500 Internal Server Error: x", false},
        {"error: API error 500 Internal Server Error: x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_unmarked_error_reply(c.content), c.error) << c.content;
        // In a file of before: only the program's own forms become error replies.
        const auto read = decode_conversation(file_with(assistant_says("\"" + [&] {
            std::string escaped;
            for (char ch : c.content) {
                if (ch == '"' || ch == '\\') escaped += '\\';
                escaped += ch;
            }
            return escaped;
        }() + "\"")));
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->messages[0].error, c.error) << c.content;
    }
    // A user's message is never taken for an error reply.
    const auto user = decode_conversation(file_with(
        R"({"id":"m","role":"user","content":"Error: API error 500 Internal Server Error: x","timestamp":"2025-10-22T14:00:00Z"})"));
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->messages[0].error);
}

TEST(StoredVersions, FilesWithoutThemAreWrittenAsBeforeAndFilesWithThemRoundTrip) {
    Conversation c = new_conversation_record(1);
    c.messages = {said(MessageRole::User, "q"), said(MessageRole::Assistant, "a")};
    const std::string plain = encode_conversation(c);
    EXPECT_EQ(plain.find("\"error\""), std::string::npos);
    EXPECT_EQ(plain.find("\"versions\""), std::string::npos);
    EXPECT_EQ(plain.find("\"version_index\""), std::string::npos);

    // The answer regenerated twice, the first shown; an error reply marked.
    Message second = said(MessageRole::Assistant, "a2");
    supersede(second, take_from(c.messages, 1), KeepReplaced::Yes);
    c.messages.push_back(std::move(second));
    Message third = said(MessageRole::Assistant, "Error: API error 500 Internal Server Error: x");
    third.error = true;
    supersede(third, take_from(c.messages, 1), KeepReplaced::Yes);
    c.messages.push_back(std::move(third));
    ASSERT_TRUE(show_version(c.messages, 1, 0));
    const std::string text = encode_conversation(c);
    const auto read = decode_conversation(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(encode_conversation(*read), text);
    EXPECT_EQ(texts_of(read->messages), (Texts{"q", "a"}));
    ASSERT_EQ(version_count(read->messages[1]), 3u);
    EXPECT_EQ(read->messages[1].version_index, 0u);
    EXPECT_TRUE(read->messages[1].versions[1].messages[0].error);

    // Outlines and full reads accept the same files.
    EXPECT_TRUE(decode_conversation_leaving_messages(text, "/x/0001-t.json"));
}

TEST(StoredVersions, BrokenVersionsReadAsTheirSoundPart) {
    const std::string message =
        R"({"id":"m","role":"assistant","content":"now","timestamp":"2025-10-22T14:00:00Z",)"
        R"("versions":[{"messages":[]},{"messages":[)" +
        assistant_says("\"then\"") + R"(]}],"version_index":9,"future_key":true})";
    const auto read = decode_conversation(file_with(message));
    ASSERT_TRUE(read) << read.error();
    const Message& m = read->messages[0];
    EXPECT_EQ(version_count(m), 2u) << "an empty version is dropped";
    EXPECT_EQ(m.version_index, 1u) << "the shown version's position stays in range";
    std::vector<Message> messages = read->messages;
    ASSERT_TRUE(show_version(messages, 0, 0));
    EXPECT_EQ(texts_of(messages), (Texts{"then"}));

    // A version that is not a list of messages makes the file unreadable, as any other fault.
    EXPECT_FALSE(decode_conversation(file_with(
        R"({"id":"m","role":"user","content":"x","timestamp":"2025-10-22T14:00:00Z","versions":[{"messages":7}]})")));
}

TEST(Versions, PagingKeepsEveryVersionAndItsFollowers) {
    std::vector<Message> messages = {said(MessageRole::User, "q"),
                                     said(MessageRole::Assistant, "A")};
    for (const char* next : {"B", "C"}) {
        Message answer = said(MessageRole::Assistant, next);
        supersede(answer, take_from(messages, 1), KeepReplaced::Yes);
        messages.push_back(std::move(answer));
        messages.push_back(said(MessageRole::User, std::string("after ") + next));
    }
    // Place 1 holds A, B (each with what followed it) and C shown last.
    ASSERT_EQ(version_count(messages[1]), 3u);
    EXPECT_EQ(texts_of(messages), (Texts{"q", "C", "after C"}));
    ASSERT_TRUE(show_version(messages, 1, 1));
    EXPECT_EQ(texts_of(messages), (Texts{"q", "B", "after B"}));
    ASSERT_TRUE(show_version(messages, 1, 0));
    EXPECT_EQ(texts_of(messages), (Texts{"q", "A"}));
    ASSERT_TRUE(show_version(messages, 1, 2));
    EXPECT_EQ(texts_of(messages), (Texts{"q", "C", "after C"}));
    EXPECT_FALSE(show_version(messages, 1, 3));
    EXPECT_FALSE(show_version(messages, 5, 0));
    EXPECT_EQ(texts_of(messages), (Texts{"q", "C", "after C"}));

    // A Retry replaces an error without keeping it, and the place keeps its other versions.
    Message error = said(MessageRole::Assistant, "Error: x");
    error.error = true;
    supersede(error, take_from(messages, 1), KeepReplaced::Yes);
    messages.push_back(std::move(error));
    auto place = begin_turn(messages, TurnStart::regenerate());
    ASSERT_TRUE(place);
    EXPECT_EQ(place->keep, KeepReplaced::No);
    std::vector<Message> replies;
    replies.push_back(said(MessageRole::Assistant, "D"));
    place_reply(messages, *place, std::move(replies));
    EXPECT_EQ(texts_of(messages), (Texts{"q", "D"}));
    EXPECT_EQ(version_count(messages[1]), 4u);  // A, B, C and D; the error is gone
    EXPECT_EQ(messages[1].version_index, 3u);
}

}  // namespace
}  // namespace quorvel
