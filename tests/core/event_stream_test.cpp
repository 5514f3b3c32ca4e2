/*
 * Checks EventStreamReader, which takes a server-sent event body in pieces of any size and passes
 * the events it finds to a sink. test::EventLog joins those events as C(text) for content, T[id
 * type name arguments; ...] for tool calls, D for the end and Cut(message) for a limit stop.
 * Helpers build chunk lines, and run() feeds pieces until feed() reports the stream finished, else
 * calls end_of_body(), capturing stderr for the reader's log. A table pins the parsing rules,
 * while random splits and limit cases show that the events, and where a limit stops them, never
 * depend on how the bytes are cut.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/api/event_stream.h"
#include "core/api/wire.h"
#include "support/events.h"

namespace quorvel {
namespace {

std::string content(const std::string& text, const std::string& finish = "null") {
    return R"(data: {"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")" +
           text + R"("},"finish_reason":)" + finish + "}]}\n";
}

// Builds one data line whose delta holds a tool_calls array. fields is pasted raw as the array's
// elements, so several fragments can share one line, and finish follows the same rule as in
// content().
std::string fragment(const std::string& fields, const std::string& finish = "null") {
    return R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[)" +
           fields + R"(]},"finish_reason":)" + finish + "}]}\n";
}

// Builds a line with a null delta and only a finish reason. Unlike content() and fragment(), this
// helper adds the quotes itself, so reason is passed bare, as "tool_calls".
std::string finish_only(const std::string& reason) {
    return R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":null,"finish_reason":")" +
           reason + "\"}]}\n";
}

// The terminator line; the reader reads nothing after it, as rest_after_done_is_not_read checks.
const std::string DONE = "data: [DONE]\n";

// What one run left behind: the sink's joined events and everything the reader wrote to stderr.
struct Run {
    std::string events;
    std::string log;
};

// Feeds the body in the given pieces; ends the body when "[DONE]" never comes.
Run run(const std::vector<std::string>& pieces, StreamLimits limits = {}) {
    test::EventLog events;
    EventStreamReader reader(events.sink(), limits);
    // Capturing starts before the first feed, so every log line of this run lands in Run::log and
    // none reaches the test output.
    testing::internal::CaptureStderr();
    bool finished = false;
    // feed() returns true once the stream is finished, by [DONE] or by a limit, and the loop stops
    // there, so later pieces are never given to the reader. end_of_body() is called only when no
    // piece finished the stream.
    for (const auto& p : pieces)
        if ((finished = reader.feed(p))) break;
    if (!finished) reader.end_of_body();
    return {events.joined(), testing::internal::GetCapturedStderr()};
}

// The body cut into pieces of 1 to `longest` bytes, as the network might cut it.
std::vector<std::string> random_pieces(const std::string& body, std::mt19937& rng, size_t longest) {
    std::vector<std::string> pieces;
    for (size_t i = 0; i < body.size();) {
        // Each piece is 1 to longest bytes, e.g. 1 to 7 for longest 7. The last piece may be
        // shorter because substr stops at the end of the body, and a fixed-seed generator makes
        // every split repeatable.
        const size_t n = 1 + rng() % longest;
        pieces.push_back(body.substr(i, n));
        i += n;
    }
    return pieces;
}

// One table row: the test name, the body's pieces and the expected joined events.
struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string events;
};

// A failing case shows its name, not a byte dump.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class StreamReading : public testing::TestWithParam<Case> {};

TEST_P(StreamReading, ProducesTheRightEvents) {
    // Only the events are compared; the captured log is dropped.
    EXPECT_EQ(run(GetParam().pieces).events, GetParam().events);
}

// Lines other than data lines, blank lines and data that does not decode are skipped, and only the
// first choice counts. Tool-call fragments join by id, not index, so a fragment without an id
// extends the latest call. Arguments of a call sent without a name move on to the next named call.
// Tool calls come out only at [DONE], so a body that ends without it yields just D. A last line
// without a newline is dropped. The type shows as function even where no type field was sent.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamReading,
    testing::Values(
        Case{"only_done", {DONE}, "D"},
        Case{"content_then_done", {content("Hel") + content("lo") + DONE}, "C(Hel) C(lo) D"},
        Case{"no_space_after_colon", {"data:[DONE]\n"}, "D"},
        Case{"comments_and_other_fields",
             {": keep-alive\nevent: x\nid: 4\nretry: 10\n\n" + content("a") + DONE},
             "C(a) D"},
        Case{"crlf_lines",
             {"data: "
              "{\"id\":\"c\",\"object\":\"o\",\"created\":1,\"model\":\"m\",\"choices\":[{"
              "\"index\":0,\"delta\":{\"content\":\"x\"}}]}\r\n"
              "data: [DONE]\r\n"},
             "C(x) D"},
        Case{"undecodable_lines_ignored",
             {"data: {nope}\n" + content("ok") + "data: {\"id\":1}\n" + DONE},
             "C(ok) D"},
        Case{"empty_content", {content("") + DONE}, "C() D"},
        Case{"no_choices",
             {"data: "
              "{\"id\":\"c\",\"object\":\"o\",\"created\":1,\"model\":\"m\",\"choices\":[]}\n" +
              DONE},
             "D"},
        Case{"only_first_choice",
             {"data: "
              "{\"id\":\"c\",\"object\":\"o\",\"created\":1,\"model\":\"m\",\"choices\":[{"
              "\"index\":0,\"delta\":{\"content\":\"a\"}},"
              "{\"index\":1,\"delta\":{\"content\":\"b\"}}]}\n" +
              DONE},
             "C(a) D"},
        Case{
            "tool_call_from_fragments",
            {fragment(
                 R"({"index":0,"id":"call_1","type":"function","function":{"name":"now","arguments":""}})") +
             fragment(R"({"index":0,"function":{"arguments":"{}"}})") + finish_only("tool_calls") +
             DONE},
            "T[call_1 function now {}] D"},
        Case{
            "two_calls_by_id_and_index_ignored",
            {fragment(R"({"index":0,"id":"a","function":{"name":"now","arguments":"{"}})") +
             fragment(R"({"index":1,"function":{"arguments":"}"}})") +
             fragment(
                 R"({"index":1,"id":"b","function":{"name":"http_get","arguments":"{\"url\":1}"}})") +
             DONE},
            "T[a function now {}; b function http_get {\"url\":1}] D"},
        Case{"call_without_name_passes_its_arguments_on",
             {fragment(R"({"id":"x","function":{"arguments":"AB"}})") +
              fragment(R"({"id":"y","function":{"name":"now","arguments":"CD"}})") + DONE},
             "T[y function now ABCD] D"},
        Case{"finish_reason_with_the_last_fragment",
             {fragment(R"({"id":"a","function":{"name":"now","arguments":"{\"tz\":"}})") +
              fragment(R"({"function":{"arguments":"\"UTC\"}"}})", "\"tool_calls\"") + DONE},
             "T[a function now {\"tz\":\"UTC\"}] D"},
        Case{"finish_reason_with_a_whole_call",
             {fragment(R"({"id":"a","function":{"name":"now","arguments":"{}"}})",
                       "\"tool_calls\"") +
              DONE},
             "T[a function now {}] D"},
        Case{"completed_call_without_done_is_dropped",
             {fragment(R"({"id":"a","function":{"name":"now","arguments":"{}"}})") +
              finish_only("tool_calls")},
             "D"},
        Case{"content_before_fragments_in_one_chunk",
             {"data: "
              "{\"id\":\"c\",\"object\":\"o\",\"created\":1,\"model\":\"m\",\"choices\":[{"
              "\"index\":0,\"delta\":{\"content\":\"hm\","
              "\"tool_calls\":[{\"id\":\"a\",\"function\":{\"name\":\"now\",\"arguments\":\"{}\"}}]"
              "}}]}\n" +
              DONE},
             "C(hm) T[a function now {}] D"},
        Case{"rest_after_done_is_not_read", {DONE + content("late")}, "D"},
        Case{"lone_surrogates_become_replacement_characters",
             {content(R"(a\ud800b\ud83d\ude00c\udc00\udc00d\ud800)") + DONE},
             "C(a\uFFFDb\U0001F600c\uFFFD\uFFFDd\uFFFD) D"},
        Case{"escaped_backslash_before_u_is_no_escape",
             {content(R"(\\ud800\ud800)") + DONE},
             "C(\\ud800\uFFFD) D"},
        Case{"unterminated_last_line_dropped",
             {content("a") + content("b").substr(0, 60)},
             "C(a) D"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(StreamReading, SinkMayParseJsonWhileTheChunkIsInUse) {
    // A sink on the reader's thread that reads JSON of its own during Content (as the chat
    // turn's view may): the same chunk's tool-call fragments must still come out whole.
    const std::string other =
        R"({"id":"other-document","object":"zzzzzzzzzzzzzzzz","created":7,"model":"yyyyyyyy",)"
        R"("choices":[{"index":0,"delta":{"content":")" +
        std::string(4096, 'q') + R"("}}]})";
    // The sink records describe() strings in order, so the check sees content, call and end as
    // separate entries.
    std::vector<std::string> events;
    // Called on the reader's thread for each event in turn. For a content event it first decodes
    // other, a document with 4096 bytes of content. A failing ASSERT_TRUE here only returns from
    // this lambda, leaving that event unrecorded.
    EventStreamReader reader([&](StreamEvent e) {
        if (std::holds_alternative<ContentEvent>(e)) {
            auto parsed = decode_stream_chunk(other);
            ASSERT_TRUE(parsed.ok());
        }
        events.push_back(test::describe(e));
    });
    testing::internal::CaptureStderr();
    const bool finished = reader.feed(
        "data: "
        R"({"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{)"
        R"("content":"hm","tool_calls":[{"id":"call_1","function":{"name":"http_get",)"
        R"("arguments":"{\"url\":\"https://example.org/\"}"}}]}}]})"
        "\n" +
        DONE);
    // The log is read only to end the capture.
    testing::internal::GetCapturedStderr();
    // One piece holds both the chunk and [DONE], so that single feed() finishes the stream.
    EXPECT_TRUE(finished);
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  "C(hm)", "T[call_1 function http_get {\"url\":\"https://example.org/\"}]", "D"}));
}

// The cut leaves two of the euro sign's three bytes in the first piece. The reader must hold them
// until the third byte arrives rather than replace them, so the content comes out unchanged.
TEST(StreamReading, CharacterSplitAcrossPiecesArrivesWhole) {
    const std::string body = content("price: \xE2\x82\xAC 5") + DONE;  // "€"
    const size_t cut = body.find("\xE2\x82\xAC") + 2;  // after two of its three bytes
    EXPECT_EQ(run({body.substr(0, cut), body.substr(cut)}).events, "C(price: \xE2\x82\xAC 5) D");
}

TEST(StreamReading, InvalidBytesBecomeReplacementCharacters) {
    // "a\xFF" and "b" are separate literals because a hex escape takes every hex digit that
    // follows, so "\xFFb" would be read as one escape. The same holds for the expected bytes, the
    // three-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(run({content("a\xFF"
                           "b") +
                   DONE})
                  .events,
              "C(a\xEF\xBF\xBD"
              "b) D");
    // A sequence cut off for good at the end of the body is dropped with the unfinished line.
    EXPECT_EQ(run({content("z"), "\xE2\x82"}).events, "C(z) D");
}

// The body mixes a two-byte and a four-byte UTF-8 character, a tool call, a blank line ended by CR
// LF and a comment line. Short pieces therefore often cut inside a character or between \r and \n.
TEST(StreamReading, AnySplitGivesTheSameEvents) {
    const std::string body = content("H\xC3\xA9llo ") + content("w\xF0\x9F\x98\x80rld") +
                             fragment(R"({"id":"a","function":{"name":"now","arguments":"{}"}})") +
                             "\r\n: c\n" + DONE;
    // The single-piece run is first pinned to the expected events, then serves as the reference
    // for every split.
    const std::string whole = run({body}).events;
    EXPECT_EQ(whole, "C(H\xC3\xA9llo ) C(w\xF0\x9F\x98\x80rld) T[a function now {}] D");
    // Seed 1 with pieces of at most 7 bytes over 200 trials. ASSERT_EQ stops at the first split
    // that differs and names its trial.
    std::mt19937 rng(1);
    for (int trial = 0; trial < 200; ++trial)
        ASSERT_EQ(run(random_pieces(body, rng, 7)).events, whole) << "trial " << trial;
}

// One limit row: the limits set, the body fed, and the expected events, where a Cut(...) ends the
// answer.
struct LimitCase {
    const char* name;
    StreamLimits limits;
    std::string body;
    std::string events;
};

// What passes a limit ends the answer with an error naming it, the events before it kept,
// however the network cuts the body.
TEST(StreamReading, LimitsCutTheAnswerOffAtTheSamePlaceForAnySplit) {
    // A call with an empty id and name still counts toward the tool-call limit: two of them stay
    // within 300 bytes, four exceed it.
    const auto empty_call = fragment(R"({"id":"","function":{"name":""}})");
    const std::string long_line = "data: " + std::string(300, 'a') + "\n";
    // Text of exactly 10 bytes passes, and one more byte stops it before that chunk's content is
    // emitted. A line with no newline is stopped once it passes the limit, before the body ends.
    // In tool_call_arguments, the 300 argument bytes together with the call's id and name pass the
    // limit. The content kept before that point survives while the pending call is lost.
    for (const LimitCase& c : {
             LimitCase{"text_fits_exactly",
                       {.text = 10},
                       content("12345") + content("67890") + DONE,
                       "C(12345) C(67890) D"},
             LimitCase{"text",
                       {.text = 10},
                       content("12345") + content("67890") + content("X") + DONE,
                       "C(12345) C(67890) Cut(the answer was cut off: its text is longer than the "
                       "limit of 10 bytes)"},
             LimitCase{"line",
                       {.line = 200},
                       content("ok") + long_line + content("late") + DONE,
                       "C(ok) Cut(the answer was cut off: a line of its event stream is longer "
                       "than the limit of 200 bytes)"},
             LimitCase{"line_never_ending",
                       {.line = 200},
                       content("ok") + std::string(5000, 'a'),
                       "C(ok) Cut(the answer was cut off: a line of its event stream is longer "
                       "than the limit of 200 bytes)"},
             LimitCase{
                 "tool_call_arguments",
                 {.tool_calls = 300},
                 fragment(R"({"id":"a","function":{"name":"now","arguments":")" +
                          std::string(150, 'x') + "\"}}") +
                     content("kept") +
                     fragment(R"({"function":{"arguments":")" + std::string(150, 'y') + "\"}}") +
                     DONE,
                 "C(kept) Cut(the answer was cut off: its tool calls are larger than the "
                 "limit of 300 bytes)"},
             LimitCase{"flood_of_empty_calls",
                       {.tool_calls = 300},
                       empty_call + empty_call + empty_call + empty_call + DONE,
                       "Cut(the answer was cut off: its tool calls are larger than the limit of "
                       "300 bytes)"},
             LimitCase{"calls_within_the_limit",
                       {.tool_calls = 300},
                       empty_call + empty_call + DONE,
                       "T[ function  ;  function  ] D"},
         }) {
        const auto whole = run({c.body}, c.limits);
        EXPECT_EQ(whole.events, c.events) << c.name;
        // Only rows ending in a Cut look for the stop message. The whole body went in as one
        // piece, so the count reads 1 chunks however many lines the body held.
        if (c.events.back() == ')') {
            EXPECT_NE(whole.log.find("[API] Stopped reading the stream after 1 chunks: the answer "
                                     "was cut off"),
                      std::string::npos)
                << c.name << whole.log;
        }
        // Seed 7 with pieces of up to 90 bytes, 50 trials per row. The log is not checked here
        // because its chunk count follows the number of pieces.
        std::mt19937 rng(7);
        for (int trial = 0; trial < 50; ++trial)
            ASSERT_EQ(run(random_pieces(c.body, rng, 90), c.limits).events, c.events)
                << c.name << " trial " << trial;
    }
}

// Drives the reader directly. While the stream runs, feed() returns false and error() stays empty.
// A single piece of 1 << 20 bytes with no newline passes the 1000-byte line limit, so that one
// call returns true and sets error(). The sink then gets a Cut carrying exactly the error text.
TEST(StreamReading, AnswerCutOffReadsNoFurther) {
    test::EventLog events;
    EventStreamReader reader(events.sink(), {.line = 1000});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reader.feed(content("a")));
    EXPECT_FALSE(reader.error());
    EXPECT_TRUE(reader.feed(std::string(1 << 20, 'z')));  // one piece far past the limit
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reader.error());
    EXPECT_EQ(*reader.error(),
              "the answer was cut off: a line of its event stream is longer than the limit of "
              "1000 bytes");
    EXPECT_EQ(events.joined(), "C(a) Cut(" + *reader.error() + ")");
}

// The count is of pieces given to feed(), not of lines. The two bodies also get different wording:
// one line for a received [DONE], another for an ended stream.
TEST(StreamReading, LogsCountPieces) {
    EXPECT_EQ(run({DONE}).log, "[API] Received [DONE] signal after 1 chunks\n");
    EXPECT_EQ(run({content("a"), content("b"), "data:[DONE]\n"}).log,
              "[API] Stream ended after 3 chunks\n");
}

}  // namespace
}  // namespace quorvel
