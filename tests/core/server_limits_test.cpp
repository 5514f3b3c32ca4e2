// Hostile chat servers against a whole turn, run as a child process (turn_probe) so that its
// peak memory is the turn's own: what they send is cut at the limits, the text before a cut is
// kept as after a stop, the limit's error follows as an error reply of its own (the turn failed:
// nothing is announced as an answer), and the peak stays within a few times the limits of what a
// plain answer takes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/api/limits.h"
#include "fixtures/flood_server.h"
#include "support/chat_stream.h"
#include "support/child_process.h"
#include "support/proc_status.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::Flood;
using test::FloodServer;

constexpr size_t MiB = 1024 * 1024;

struct ProbeRun {
    nlohmann::json report;  // null when the turn did not end by itself
    std::string log;
    std::string why_not;  // why there is no report
};

// A turn whose memory grows past this has no limit: it is ended rather than left to fill the
// machine.
constexpr long RUNAWAY_KIB = 768 * 1024;

ProbeRun run_turn_against(const std::string& base_url) {
    auto env = test::currentEnvironment();
    // A sanitized build keeps freed memory aside to catch late uses; that would count as held.
    env["ASAN_OPTIONS"] = (env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "") +
                          "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
    const int out = test::tempFile();
    const int err = test::tempFile();
    test::Child probe({QUORVEL_TURN_PROBE, base_url}, env, out, err);
    ProbeRun run;
    if (!probe.started()) {
        run.why_not = "turn_probe did not start";
        return run;
    }
    // Generous for a loaded machine: a turn that keeps within its limits ends in seconds.
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    std::optional<int> status;
    while (!(status = probe.exited())) {
        if (test::status_kib(std::to_string(probe.pid()), "VmRSS") > RUNAWAY_KIB) {
            probe.kill_now();
            run.why_not = "the turn held more than " + std::to_string(RUNAWAY_KIB / 1024) + " MiB";
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            probe.kill_now();
            run.why_not = "the turn did not end";
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    run.log = test::readFile(err);
    if (status && *status == 0)
        run.report = nlohmann::json::parse(test::readFile(out), nullptr, false);
    else if (run.why_not.empty())
        run.why_not = "turn_probe failed";
    close(out);
    close(err);
    return run;
}

// The same text again and again, in pieces of about 64 KiB.
std::string repeated(const std::string& unit, size_t bytes = 64 * 1024) {
    std::string s;
    while (s.size() + unit.size() <= bytes) s += unit;
    return s;
}

struct Case {
    const char* name;
    Flood flood;
    std::vector<std::string> replies_start;  // how each stored reply starts
    std::vector<std::string> replies_end;    // and how it ends
    size_t max_first_reply;                  // the largest the first reply may be
    size_t min_first_reply;                  // the least it must be
    size_t room;                             // peak memory allowed beyond a plain answer's
    std::string tail_mark = {};              // found near the end of the first reply
    bool failed = true;  // the last reply is an error reply and no answer is announced

    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const std::string WORDS = "lorem ipsum dolor sit amet ";  // 27 bytes

Case error_body(const char* name, bool announced) {
    const size_t total = 30 * MiB;
    const std::string piece(64 * 1024, 'e');
    const size_t more = total - MAX_ERROR_BODY_BYTES;
    const std::string mark =
        announced ? "\u2026(" + std::to_string(more) + " bytes more)" : "\u2026(at least ";
    const std::string end = announced ? mark : " bytes more)";
    const std::string start = "Error: API error 500 Internal Server Error: eeee";
    return Case{
        name,
        Flood{.status = 500,
              .content_type = "text/plain",
              .length = announced ? std::optional<size_t>(total) : std::nullopt,
              .piece = [piece, total](
                           size_t n) { return n * piece.size() < total ? piece : std::string(); }},
        {start},
        {end},
        MAX_ERROR_BODY_BYTES + 200,
        MAX_ERROR_BODY_BYTES,
        8 * MiB,
        "eeee" + mark};
}

std::vector<Case> hostile_cases() {
    using test::chat_stream::chunk;
    using test::chat_stream::DONE;
    const std::string word_chunks = repeated(chunk(WORDS));
    const std::string head_of_line =
        R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")";
    const std::string line_piece(64 * 1024, 'a');
    const std::string fragment_head =
        R"(data: {"id":"c","object":"o","created":1,"model":"m","choices":[{"index":0,"delta":{"tool_calls":[{"index":0,)";
    const std::string argument_chunks = repeated(fragment_head + R"("function":{"arguments":")" +
                                                 std::string(4000, 'x') + "\"}}]}}]}\n\n");
    const std::string big_word(MiB, 'w');
    return {
        error_body("ErrorBodyOf30MiB", true),
        error_body("ErrorBodyOf30MiBWithoutLength", false),
        Case{"EndlessStream",
             Flood{.piece = [word_chunks](size_t) { return word_chunks; }},
             {WORDS, "Error: the answer was cut off: its text is longer than the limit of 16 MiB"},
             {WORDS, "Error: the answer was cut off: its text is longer than the limit of 16 MiB"},
             MAX_ANSWER_TEXT_BYTES,
             MAX_ANSWER_TEXT_BYTES - 64 * 1024,
             64 * MiB},
        Case{"LineOf100MiB",
             Flood{.piece =
                       [=](size_t n) {
                           const size_t line_pieces = 100 * MiB / line_piece.size();
                           if (n == 0) return chunk("Before the flood. ") + head_of_line;
                           if (n <= line_pieces) return line_piece;
                           return n == line_pieces + 1 ? "\"}}]}\n\n" + DONE : std::string();
                       }},
             {"Before the flood. ",
              "Error: the answer was cut off: a line of its event stream "
              "is longer than the limit of 16 MiB"},
             {"Before the flood. ", "16 MiB"},
             18,
             18,
             64 * MiB},
        Case{"WordOf1MiB",
             Flood{.piece =
                       [=](size_t n) {
                           if (n == 0) return chunk(big_word);
                           return n == 1 ? DONE : std::string();
                       }},
             {"wwww"},
             {"wwww"},
             MiB,
             MiB,
             16 * MiB,
             "",
             false},
        Case{
            "EndlessToolCallArguments",
            Flood{
                .piece =
                    [=](size_t n) {
                        if (n > 0) return argument_chunks;
                        return fragment_head +
                               R"("id":"call_1","function":{"name":"now","arguments":"{\"x\":\""}}]}}]})"
                               "\n\n";
                    }},
            {"Error: the answer was cut off: its tool calls are larger than the limit of 16 MiB"},
            {"16 MiB"},
            200,
            0,
            64 * MiB},
    };
}

class HostileServer : public testing::TestWithParam<Case> {
  protected:
    // The peak of a turn with a short plain answer: what the process takes anyway.
    static long plain_peak_kib() {
        static const long peak = [] {
            FloodServer server(Flood{.piece = [](size_t n) {
                return n == 0 ? test::chat_stream::content_stream("Hello") : std::string();
            }});
            const ProbeRun run = run_turn_against(server.base_url());
            return run.report.is_object() ? run.report["peak_kib"].get<long>() : -1L;
        }();
        return peak;
    }
};

TEST_P(HostileServer, IsCutAtTheLimitsWithTheTextSoFarKeptAndTheErrorApart) {
    const Case& c = GetParam();
    const long plain = plain_peak_kib();
    ASSERT_GT(plain, 0) << "the plain turn failed";

    FloodServer server(c.flood);
    const ProbeRun run = run_turn_against(server.base_url());
    ASSERT_TRUE(run.report.is_object()) << run.why_not << "\n" << run.log.substr(0, 4000);
    const nlohmann::json& replies = run.report["replies"];
    ASSERT_EQ(replies.size(), c.replies_start.size()) << replies.dump(2);
    for (size_t i = 0; i < replies.size(); ++i) {
        // Only the limit's own error is marked: the text before a cut stays an answer.
        EXPECT_EQ(replies[i]["error"].get<bool>(), c.failed && i + 1 == replies.size()) << i;
        const std::string head = replies[i]["head"];
        const std::string tail = replies[i]["tail"];
        EXPECT_EQ(head.substr(0, c.replies_start[i].size()), c.replies_start[i]) << i;
        ASSERT_GE(tail.size(), c.replies_end[i].size()) << i;
        EXPECT_EQ(tail.substr(tail.size() - c.replies_end[i].size()), c.replies_end[i]) << i;
    }
    EXPECT_EQ(run.report["announced"].get<size_t>(), c.failed ? 0u : 1u);
    const std::string first_tail = replies[0]["tail"];
    EXPECT_NE(first_tail.find(c.tail_mark), std::string::npos) << first_tail;
    const size_t first = replies[0]["bytes"];
    EXPECT_LE(first, c.max_first_reply);
    EXPECT_GE(first, c.min_first_reply);
    // The window was handed nothing beyond the answer text it keeps.
    EXPECT_LE(run.report["piece_bytes"].get<size_t>(), MAX_ANSWER_TEXT_BYTES);

    const long peak = run.report["peak_kib"];
    RecordProperty("peak_kib", static_cast<int>(peak));
    RecordProperty("plain_peak_kib", static_cast<int>(plain));
    EXPECT_LE(peak - plain, static_cast<long>(c.room / 1024))
        << "peak " << peak / 1024 << " MiB, a plain answer's " << plain / 1024 << " MiB";
}

INSTANTIATE_TEST_SUITE_P(Turn, HostileServer, testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
