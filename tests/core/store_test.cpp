// The on-disk store against real files in a temporary home.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <set>
#include <thread>

#include "core/state/files.h"
#include "core/state/idle_save.h"
#include "core/state/paths.h"
#include "core/state/store.h"
#include "core/state/store_json.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

// Writes past `bytes` fail (instead of raising SIGXFSZ) while it lives, as on a full disk.
class FileSizeLimit {
  public:
    // SIGXFSZ is ignored first, so a write past the limit returns an error instead of ending the
    // test process; only the soft limit rlim_cur is lowered, which lets the destructor raise it
    // back to the saved value.
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit tight = old_;
        tight.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &tight);
    }
    // Puts the saved limits back, so writes after the scope that held this object are unlimited
    // again.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    // The limits as they were before the constructor tightened them.
    rlimit old_{};
};

namespace fs = std::filesystem;
using test::TempHome;
using namespace std::chrono_literals;

// Builds the text of a one-message conversation file; id, title and role are pasted in without
// escaping, so they must hold no quote or backslash, and file_number is written only when a number
// is given, which lets tests make files without one.
std::string conversation_json(const std::string& id, const std::string& title,
                              std::optional<int64_t> number, const std::string& role = "user") {
    // updated_at at 16:00 with a +02:00 offset is the same instant as created_at at 14:00Z,
    // 1761141600 seconds.
    std::string text =
        R"({"id":")" + id + R"(","title":")" + title + R"(","messages":[{"id":"m1","role":")" +
        role +
        R"(","content":"hi","timestamp":"2025-10-22T14:00:00Z"}],)"
        R"("created_at":"2025-10-22T14:00:00Z","updated_at":"2025-10-22T16:00:00+02:00")";
    if (number) text += R"(,"file_number":)" + std::to_string(*number);
    return text + "}";
}

// A loaded state together with everything the load wrote to stderr.
struct Loaded {
    SharedState state;
    std::string log;
};

// The capture must start before load_state so that every log line of the load, the first one
// included, is caught.
Loaded load_capturing_log() {
    testing::internal::CaptureStderr();
    SharedState state = load_state();
    return {state, testing::internal::GetCapturedStderr()};
}

// Masks off the file type and special bits, leaving only the permission bits; if stat fails, st
// stays zeroed and 0 comes back.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// With neither a settings file nor a conversation folder the log still says the settings were
// loaded, then reports the missing folder and a count of 0.
TEST(StoreLoad, FirstStartWithNoFiles) {
    TempHome home;
    auto [state, log] = load_capturing_log();
    EXPECT_EQ(log,
              "[STATE] Loaded settings from disk\n[LOAD] Looking for conversations in: " +
                  home.conversations().string() +
                  "\n[LOAD] Directory does not exist\n[STATE] Loaded 0 conversations from disk\n");
    EXPECT_EQ(state->state.settings.model, "quorvel-apex");
    EXPECT_TRUE(state->state.conversations.empty());
    EXPECT_FALSE(state->state.current_conversation_id.has_value());
    EXPECT_FALSE(state->state.api_key.has_value());
}

// A settings file is taken whole or not at all: a null for a non-nullable key, a repeated key, a
// fractional max_tokens, cut-off text or bytes that are not UTF-8 each leave every setting at its
// default, not only the faulty one.
TEST(StoreLoad, SettingsReadingRules) {
    const std::string tools =
        R"("built_in_tools":{"calendar_enabled":true,"email_enabled":true,"time_enabled":false,)"
        R"("default_calendar_uid":"cal-1","http_enabled":true,"http_restrict_to_public_ips":false})";
    struct Case {
        std::string text;
        bool loaded;  // the file's own values are used
        bool tools_from_file;
    };
    // The second case has no built_in_tools yet loads, so a missing tools object falls back to the
    // defaults; the third has well-formed tools but is refused, so its tools come from the
    // defaults as well.
    for (
        const Case& c : {
            Case{
                R"({"model":"m2","temperature":0.5,"max_tokens":null,"mcp_servers":[],"system_prompt":"sp",)" +
                    tools + "}",
                true, true},
            Case{R"({"model":"m2","temperature":0.5,"mcp_servers":[]})", true, false},
            Case{R"({"model":"m2","temperature":0.5,"system_prompt":null,)" + tools + "}", false,
                 false},
            Case{R"({"model":"m2","temperature":0.5,"mcp_servers":[],"model":"m3"})", false, false},
            Case{R"({"model":"m2","temperature":0.5,"mcp_servers":[],"max_tokens":1.5})", false,
                 false},
            Case{"{\"model\":\"m2\",\"temperature\":0.5,\"mcp_servers\":[]", false, false},
            Case{"\xff\xfe", false, false},
        }) {
        TempHome home;
        TempHome::write(home.settings(), c.text);
        auto [state, log] = load_capturing_log();
        const AppSettings& s = state->state.settings;
        EXPECT_EQ(s.model, c.loaded ? "m2" : "quorvel-apex") << c.text;
        EXPECT_EQ(log.find("[STATE] Loaded settings from disk") != std::string::npos, c.loaded)
            << c.text;
        // No case yields a number for max_tokens: it is null, absent, or in a refused file.
        EXPECT_FALSE(s.max_tokens.has_value());
        // The defaults have calendar off and time on while the file's tools have the opposite, so
        // these two checks tell which source was used.
        EXPECT_EQ(s.built_in_tools.calendar_enabled, c.tools_from_file) << c.text;
        EXPECT_EQ(s.built_in_tools.time_enabled, !c.tools_from_file) << c.text;
    }
}

// A file with only model, temperature and mcp_servers still loads, and the two newer settings take
// their defaults, live answers on and simple formatting off.
TEST(StoreLoad, AnswerSwitchesDefaultAndRoundTrip) {
    TempHome home;
    // A file from before the settings existed.
    TempHome::write(home.settings(), R"({"model":"m2","temperature":0.5,"mcp_servers":[]})");
    auto [old_file, log] = load_capturing_log();
    EXPECT_EQ(old_file->state.settings.model, "m2") << log;
    EXPECT_TRUE(old_file->state.settings.show_live_answers);
    EXPECT_FALSE(old_file->state.settings.simple_formatting);

    AppSettings flipped;
    flipped.show_live_answers = false;
    flipped.simple_formatting = true;
    ASSERT_TRUE(save_settings(flipped));
    // The two settings are written as the last keys, after api_base_url and in this order.
    EXPECT_NE(TempHome::read(home.settings())
                  .find("  \"api_base_url\": null,\n  "
                        "\"show_live_answers\": false,\n  \"simple_formatting\": true\n}"),
              std::string::npos);
    // Reading the file back through the full load gives the flipped values again.
    const AppSettings back = load_capturing_log().state->state.settings;
    EXPECT_FALSE(back.show_live_answers);
    EXPECT_TRUE(back.simple_formatting);
}

// The expected text fixes the layout: two-space indent, a fixed key order, every key present even
// when null, the server type in lower case, and env written in key order even though B was given
// before A.
TEST(StoreSave, SettingsLayoutWritesEveryKey) {
    TempHome home;
    AppSettings s;
    McpServerConfig server;
    server.id = "s1";
    server.name = "Files";
    server.server_type = McpServerType::Remote;
    server.address = "https://x";
    server.args = {"-v"};
    server.env = {{"B", "2"}, {"A", "1"}};
    server.enabled = true;
    s.mcp_servers.push_back(server);
    ASSERT_TRUE(save_settings(s));
    EXPECT_EQ(TempHome::read(home.settings()),
              R"({
  "model": "quorvel-apex",
  "temperature": 0.7,
  "max_tokens": null,
  "mcp_servers": [
    {
      "id": "s1",
      "name": "Files",
      "server_type": "remote",
      "address": "https://x",
      "args": [
        "-v"
      ],
      "env": {
        "A": "1",
        "B": "2"
      },
      "api_key": null,
      "enabled": true,
      "always_allowed_tools": []
    }
  ],
  "system_prompt": null,
  "built_in_tools": {
    "calendar_enabled": false,
    "email_enabled": false,
    "time_enabled": true,
    "default_calendar_uid": null,
    "http_enabled": false,
    "http_restrict_to_public_ips": true
  },
  "api_base_url": null,
  "show_live_answers": true,
  "simple_formatting": false
})");
    // The written text decodes back to the same server values.
    auto back = decode_settings(TempHome::read(home.settings()));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->mcp_servers[0].env.at("B"), "2");
    EXPECT_EQ(back->mcp_servers[0].server_type, McpServerType::Remote);
    // Private from the start: folders 0700, file 0600.
    EXPECT_EQ(mode_of(home.settings()), 0600u);
    // The folder holding the settings file.
    EXPECT_EQ(mode_of(home.settings().parent_path()), 0700u);
}

// Slugs lower-case ASCII letters and keep letters of other scripts as written (Ä stays capital),
// turn spaces, tabs and no-break spaces into '-', turn '/', '!' and emoji into '_', keep '_' and
// '-', give "" for "", and stop after 50 characters.
TEST(StoreNames, SlugsAndFilePaths) {
    struct Case {
        std::string title, slug;
    };
    for (const Case& c :
         {Case{"Hello World!", "hello-world_"}, Case{"a/b", "a_b"},
          Case{"Ärger im Büro", "Ärger-im-büro"}, Case{"", ""}, Case{"tab\there", "tab-here"},
          Case{"Under_score-dash", "under_score-dash"}, Case{"日本語 テキスト", "日本語-テキスト"},
          Case{"no\u00a0break", "no-break"}, Case{"emoji 😀", "emoji-_"},
          Case{std::string(60, 'X'), std::string(50, 'x')}}) {
        EXPECT_EQ(title_slug(c.title), c.slug) << c.title;
    }
    // The cut counts characters, not bytes.
    std::string sixty_e_acute;
    // Each é takes two bytes in UTF-8, so 60 of them are 120 bytes, and the 50-character cut keeps
    // 100 bytes.
    for (int i = 0; i < 60; ++i) sixty_e_acute += "é";
    EXPECT_EQ(title_slug(sixty_e_acute), sixty_e_acute.substr(0, 100));

    TempHome home;
    // Numbers are zero-padded to four digits, 12 giving 0012; a longer number such as 12345 is
    // written in full.
    Conversation c = new_conversation_record(12);
    c.title = "Trip";
    EXPECT_EQ(conversation_file_path(c), home.conversations() / "0012-trip.json");
    c.file_number = 12345;
    EXPECT_EQ(conversation_file_path(c).filename(), "12345-trip.json");
}

TEST(StoreNew, NextNumberCountsFilesAndMemory) {
    TempHome home;
    for (const char* name : {"0007-x.json", "0003-y.json", "notes.txt", "12ab.json"})
        TempHome::write(home.conversations() / name, "{}");
    AppState state;
    const std::string id = new_conversation(state);
    ASSERT_EQ(state.conversations.size(), 1u);
    // One above the highest number on disk: 7 + 1.
    EXPECT_EQ(state.conversations[0].file_number, 8u);
    EXPECT_EQ(state.current_conversation_id, id);
    // The second one is not saved yet either; it must not get number 8 again.
    new_conversation(state);
    EXPECT_EQ(state.conversations[1].file_number, 9u);
    EXPECT_NE(conversation_file_path(state.conversations[0]),
              conversation_file_path(state.conversations[1]));

    // With a second, empty home there is nothing to count, and numbering starts at 1.
    TempHome empty;
    AppState fresh;
    new_conversation(fresh);
    EXPECT_EQ(fresh.conversations[0].file_number, 1u);
}

TEST(StoreNew, NumbersNeverWrapPastTheHighest) {
    TempHome home;
    const fs::path dir = home.conversations();
    TempHome::write(dir / "0001-a.json", conversation_json("id-1", "A", 1));
    // 4294967295 is the largest 32-bit number, so one above the highest does not fit.
    TempHome::write(dir / "4294967295-top.json", conversation_json("id-t", "Top", 4294967295LL));
    TempHome::write(dir / "0003-c.json", conversation_json("id-3", "C", 3));
    auto [state, log] = load_capturing_log();
    AppState& s = state->state;
    ASSERT_EQ(s.conversations.size(), 3u) << log;
    // 4294 is taken by the top file's name, 1 and 3 by the others: the gaps are used.
    for (uint32_t expected : {2u, 4u, 5u}) {
        new_conversation(s);
        EXPECT_EQ(s.conversations.back().file_number, expected);
    }
    // Every conversation must map to a different path, or two would write over each other.
    std::set<fs::path> paths;
    for (const Conversation& c : s.conversations) paths.insert(conversation_file_path(c));
    EXPECT_EQ(paths.size(), s.conversations.size()) << "two conversations share a file";
}

// Only three files are kept: the one with no file_number (read as 0, so it sorts first) and
// numbers 1 and 2. Refused are a tool role, cut-off JSON, a Latin-1 byte, a .txt name, a file
// named only .json, a directory and a fifo.
TEST(StoreLoad, SortsByNumberAndSkipsBadFilesWithoutHarm) {
    TempHome home;
    const fs::path dir = home.conversations();
    TempHome::write(dir / "0002-b.json", conversation_json("id-2", "Two", 2));
    TempHome::write(dir / "0001-a.json", conversation_json("id-1", "One", 1));
    TempHome::write(dir / "x-zero.json", conversation_json("id-0", "Zero", std::nullopt));
    TempHome::write(dir / "0005-tool.json", conversation_json("id-t", "Tool", 5, "tool"));
    TempHome::write(dir / "0006-trunc.json", conversation_json("id-x", "Cut", 6).substr(0, 40));
    TempHome::write(dir / "0007-latin1.json", conversation_json("id-l", "Caf\xe9", 7));
    TempHome::write(dir / "0008-notjson.txt", conversation_json("id-n", "Text", 8));
    TempHome::write(dir / ".json", conversation_json("id-d", "Dotfile", 9));
    fs::create_directories(dir / "0009-dir.json");
    // A fifo under a conversation name must be passed over rather than read.
    ASSERT_EQ(mkfifo((dir / "0010-fifo.json").c_str(), 0600), 0);

    auto [state, log] = load_capturing_log();
    const auto& list = state->state.conversations;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "id-0");
    EXPECT_EQ(list[0].file_number, 0u);
    EXPECT_EQ(list[1].id, "id-1");
    EXPECT_EQ(list[2].id, "id-2");
    // After the load the first conversation in the sorted list becomes the current one.
    EXPECT_EQ(state->state.current_conversation_id, "id-0");
    // 16:00 at +02:00 is read as 14:00Z, 1761141600 seconds.
    EXPECT_EQ(list[2].updated_at, (Timestamp{1761141600, 0}));  // written with a +02:00 offset
    // After the count the log lists each kept conversation as title (id), in list order.
    EXPECT_NE(log.find("[STATE] Loaded 3 conversations from disk\n[STATE]   - Zero (id-0)\n[STATE] "
                       "  - One (id-1)\n"
                       "[STATE]   - Two (id-2)\n"),
              std::string::npos)
        << log;
}

// The start-up load, where the caller joins the loading thread in reading the files, gives what
// load_state gives: the same conversations in the same order, the same skips and the same log,
// whether the caller joins at once, later, or never (the thread has read everything). Only the
// messages stay in their files until read.
TEST(StoreLoad, InTheBackgroundWithTheCallerHelpingGivesTheSameState) {
    TempHome home;
    const fs::path dir = home.conversations();
    // 300 files give the loading thread enough work for the caller to join while reading is still
    // going on; file 301 repeats id-7, and a cut-off file and a directory are among them, so
    // duplicates and skips must be handled alike on both paths.
    for (int n = 1; n <= 300; ++n)
        TempHome::write(dir / fmt::format("{:04}-c.json", n),
                        conversation_json(fmt::format("id-{}", n), fmt::format("C{}", n), n));
    TempHome::write(dir / "0301-again.json", conversation_json("id-7", "Seven again", 301));
    TempHome::write(dir / "0302-trunc.json", conversation_json("id-x", "Cut", 302).substr(0, 40));
    fs::create_directories(dir / "0303-dir.json");
    fs::permissions(dir, fs::perms(0700));  // else only the first load narrows it, and says so

    // Encodes every conversation in order and appends the current id, so one string comparison
    // covers order, content and the selection.
    const auto everything = [](const SharedState& state) {
        std::string text;
        for (const Conversation& c : state->state.conversations) text += encode_conversation(c);
        return text + state->state.current_conversation_id.value_or("none");
    };
    const Loaded plain = load_capturing_log();
    ASSERT_EQ(plain.state->state.conversations.size(), 300u) << plain.log;
    // Three join times: at once, partway through, and after the thread has most likely finished on
    // its own.
    for (auto join_after : {0ms, 5ms, 2000ms}) {
        testing::internal::CaptureStderr();
        BackgroundLoad load;
        std::this_thread::sleep_for(join_after);
        const SharedState state = load.get();
        const std::string log = testing::internal::GetCapturedStderr();
        // The log must match the plain load's byte for byte, even with two readers at work.
        EXPECT_EQ(log, plain.log) << join_after.count();
        const auto& list = state->state.conversations;
        ASSERT_EQ(list.size(), 300u);
        for (size_t i = 0; i < list.size(); ++i) {
            const Conversation& full = plain.state->state.conversations[i];
            // Each record is still an outline, with unread set and no messages, yet its message
            // count, last message id and last activity equal the full record's.
            ASSERT_TRUE(list[i].unread && list[i].messages.empty()) << i;
            EXPECT_EQ(message_count(list[i]), full.messages.size());
            EXPECT_EQ(last_message_id(list[i]), full.messages.back().id);
            EXPECT_EQ(last_activity(list[i]), last_activity(full));
        }
        // Reads every file's messages into the state; after that it must encode exactly as the
        // plain load does.
        read_all_messages(state);
        EXPECT_EQ(everything(state), everything(plain.state)) << join_after.count();
    }
}

// The start-up reading keeps only an outline of each file but must judge the files exactly as
// the full reading does: a file it keeps whose messages later fail to read would lose them.
TEST(StoreLoad, LeavingTheMessagesInTheFileKeepsAndSkipsTheSameFiles) {
    const std::string head = R"({"id":"c","title":"T","created_at":"2025-10-22T14:00:00Z",)"
                             R"("updated_at":"2025-10-22T14:00:00Z","messages":[)";
    const std::string good =
        R"({"id":"m1","role":"user","content":"hi","timestamp":"2025-10-22T14:00:00Z"})";
    // Of these arrays only four decode: empty, one message, one followed by a message in the
    // compact array form, and one with a huge number under an unknown key; a bad role, bad
    // timestamp, repeated or missing content, numeric content, a lone surrogate, a trailing comma,
    // a three-item array or a null refuse the whole file.
    const std::vector<std::string> messages{
        "",
        good,
        good + R"(,["m2","assistant","a\u00e9","2025-10-22T15:00:00+02:00"])",
        good + R"(,{"id":"m2","role":"robot","content":"x","timestamp":"2025-10-22T14:00:00Z"})",
        good + R"(,{"id":"m2","role":"user","content":"x","timestamp":"yesterday"})",
        good +
            R"(,{"id":"m2","role":"user","content":"x","content":"y","timestamp":"2025-10-22T14:00:00Z"})",
        good + R"(,{"id":"m2","role":"user","timestamp":"2025-10-22T14:00:00Z"})",
        good + R"(,{"id":"m2","role":"user","content":7,"timestamp":"2025-10-22T14:00:00Z"})",
        good +
            R"(,{"id":"m2","role":"user","content":"\ud800","timestamp":"2025-10-22T14:00:00Z"})",
        good +
            R"(,{"id":"m2","role":"user","content":"x","timestamp":"2025-10-22T14:00:00Z","n":123456789012345678901234567890})",
        good +
            R"(,{"id":"m2","role":"user","content":"x","timestamp":"2025-10-22T14:00:00Z","n":[1,]})",
        good + R"(,["m2","user","x"])",
        good + ",null",
    };
    size_t kept = 0;
    for (const std::string& m : messages) {
        const std::string text = head + m + "]}";
        const auto full = decode_conversation(text);
        // The path given here is kept as the outline's unread file, where its messages are read
        // from later.
        const auto outline = decode_conversation_leaving_messages(text, "/x/0001-t.json");
        ASSERT_EQ(bool(outline), bool(full)) << text;
        if (!full) {
            // A refused file must give the same error text on both paths, not just fail on both.
            EXPECT_EQ(outline.error(), full.error()) << text;
            continue;
        }
        ++kept;
        ASSERT_TRUE(outline->unread);
        EXPECT_TRUE(outline->messages.empty());
        EXPECT_EQ(outline->unread->file, "/x/0001-t.json");
        EXPECT_EQ(message_count(*outline), full->messages.size()) << text;
        EXPECT_EQ(last_message_id(*outline), last_message_id(*full)) << text;
        EXPECT_EQ(last_activity(*outline), last_activity(*full)) << text;
    }
    EXPECT_EQ(kept, 4u);  // none, one, two, and one with a huge number in a skipped key
}

// A file of several MiB gives its parse buffers back once decoded: the outline keeps what it
// copied, and the next parses (big and small) start afresh.
TEST(StoreJson, BigFilesDecodeAgainAfterTheirBuffersAreGivenBack) {
    Conversation c = new_conversation_record(1);
    // Four messages of 700 KiB each (700 << 10 bytes), roles alternating.
    for (int i = 0; i < 4; ++i)
        c.messages.push_back(
            new_message(i % 2 ? MessageRole::Assistant : MessageRole::User,
                        std::string(size_t{700} << 10, static_cast<char>('a' + i))));
    const std::string text = encode_conversation(c);
    // 4 x 700 KiB is 2800 KiB, above 2048 KiB, so the file really is several MiB.
    ASSERT_GT(text.size(), size_t{2} << 20);
    // A second round decodes the same text again after the first round's parses are done.
    for (int round = 0; round < 2; ++round) {
        const auto outline = decode_conversation_leaving_messages(text, "/x/0001-t.json");
        ASSERT_TRUE(outline) << outline.error();
        EXPECT_EQ(last_message_id(*outline), c.messages.back().id);
        EXPECT_EQ(last_activity(*outline), last_activity(c));
        const auto whole = decode_conversation(text);
        ASSERT_TRUE(whole) << whole.error();
        ASSERT_EQ(whole->messages.size(), 4u);
        EXPECT_EQ(whole->messages[3].content, c.messages[3].content);
        // A small file decoded right after the big one must come out whole too.
        const auto small = decode_conversation(encode_conversation(new_conversation_record(2)));
        ASSERT_TRUE(small) << small.error();
        EXPECT_TRUE(small->messages.empty());
    }
}

// Messages left in their file are read by whoever needs them, and no write ever goes without
// them: not a rename (which removes the old file), not a save of a copy, not an append.
TEST(StoreLoad, MessagesLeftInTheFileAreReadWhenNeededAndNeverWrittenWithout) {
    TempHome home;
    const fs::path dir = home.conversations();
    // Builds file n with two messages and file_number n; fmt needs braces doubled to write them
    // literally.
    const auto stored = [&](int n) {
        return fmt::format(
            R"({{"id":"id-{0}","title":"C{0}","file_number":{0},"messages":[)"
            R"({{"id":"a{0}","role":"user","content":"first {0}","timestamp":"2025-10-22T14:00:00Z"}},)"
            R"({{"id":"b{0}","role":"assistant","content":"second {0}","timestamp":"2025-10-22T14:00:01Z"}}],)"
            R"("created_at":"2025-10-22T14:00:00Z","updated_at":"2025-10-22T14:00:00Z"}})",
            n);
    };
    for (int n = 1; n <= 6; ++n)
        TempHome::write(dir / fmt::format("{:04}-c{}.json", n, n), stored(n));
    testing::internal::CaptureStderr();
    BackgroundLoad load;
    const SharedState state = load.get();
    // Reads a conversation's messages from the state under the read lock; an outline still unread
    // gives an empty list.
    const auto contents = [&](std::string_view id) {
        return with_state_read(state, [&](const AppState& s) {
            std::vector<std::string> out;
            const Conversation* c = find_conversation(s, id);
            if (c && !c->unread)
                for (const Message& m : c->messages) out.push_back(m.content);
            return out;
        });
    };
    // Decodes the file on disk directly, bypassing the state.
    const auto in_file = [](const fs::path& path) {
        auto c = decode_conversation(*read_regular_file(path));
        std::vector<std::string> out;
        for (const Message& m : c->messages) out.push_back(m.content);
        return out;
    };
    using Texts = std::vector<std::string>;

    // Renamed: the new file holds the messages, the old one is gone.
    with_state_write(state, [](AppState& s) { rename_conversation(s, "id-1", "Renamed"); });
    // The rename reads the stored messages before writing under the new name.
    EXPECT_EQ(in_file(dir / "0001-renamed.json"), (Texts{"first 1", "second 1"}));
    EXPECT_FALSE(fs::exists(dir / "0001-c1.json"));
    // After the rename the record in memory holds its messages too.
    EXPECT_EQ(contents("id-1"), (Texts{"first 1", "second 1"}));

    // A copy saved (as the idle save does) is written whole; the state's record stays unread.
    const Conversation copy =
        with_state_read(state, [](const AppState& s) { return *find_conversation(s, "id-2"); });
    with_state_write(state, [](AppState& s) { find_conversation(s, "id-2")->title = "Two"; });
    ASSERT_TRUE(save_conversation(copy));
    // The copy has no messages, yet its file still holds both: the save reads them from the file
    // before writing.
    EXPECT_EQ(in_file(dir / "0002-c2.json"), (Texts{"first 2", "second 2"}));

    // Appended to: after the stored ones.
    with_state_write(state, [](AppState& s) {
        // The record is unread, so its stored messages are read first and the new one lands after
        // them.
        append_message(s, "id-3", new_message(MessageRole::User, "third 3"));
    });
    EXPECT_EQ(contents("id-3"), (Texts{"first 3", "second 3", "third 3"}));

    // Read on request, once.
    read_messages(state, "id-4");
    // An explicit read fills the record with the two stored messages.
    EXPECT_EQ(contents("id-4"), (Texts{"first 4", "second 4"}));

    // Gone or replaced outside the program: no write without the messages, and a clear line.
    fs::remove(dir / "0005-c5.json");
    // File 6 now holds the conversation with id-9, not id-6.
    TempHome::write(dir / "0006-c6.json", stored(9));
    const Conversation five =
        with_state_read(state, [](const AppState& s) { return *find_conversation(s, "id-5"); });
    // The save finds no file to read the messages from and fails rather than writing a file
    // without them, so no file is made.
    const auto failed = save_conversation(five);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(dir / "0005-c5.json"));
    // Drops the log so far and starts a new capture for the two reads.
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    read_messages(state, "id-5");
    read_messages(state, "id-6");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[STATE] Failed to read the messages of C5: "), std::string::npos) << log;
    EXPECT_NE(log.find("[STATE] Failed to read the messages of C6: the file now holds another "
                       "conversation"),
              std::string::npos)
        << log;
    // A failed read leaves the record unread, and its message count is now 0.
    EXPECT_TRUE(contents("id-6").empty());
    EXPECT_EQ(
        with_state_read(
            state, [](const AppState& s) { return message_count(*find_conversation(s, "id-6")); }),
        0u);
}

TEST(StoreLoad, UnlistableFolderGivesAnEmptyList) {
    TempHome home;
    // A regular file where the conversation folder belongs makes the listing fail.
    TempHome::write(home.conversations(), "a file where the folder should be");
    auto [state, log] = load_capturing_log();
    EXPECT_TRUE(state->state.conversations.empty());
    EXPECT_NE(log.find("[STATE] Failed to load conversations: "), std::string::npos) << log;
    // The count line belongs to a listing that happened.
    EXPECT_EQ(log.find("conversations from disk"), std::string::npos) << log;
}

TEST(StoreLoad, KeepsOneConversationPerIdTheLatestUpdated) {
    TempHome home;
    const fs::path dir = home.conversations();
    // A rename whose old file could not be removed: the same id under two names.
    std::string older = conversation_json("id-1", "Old title", 1);
    std::string newer = older;
    // 9 is the length of "Old title", 14 that of "16:00:00+02:00".
    newer.replace(newer.find("Old title"), 9, "New title");
    // One second later, so this copy is the latest updated and the one kept.
    newer.replace(newer.find("16:00:00+02:00"), 14, "16:00:01+02:00");
    TempHome::write(dir / "0001-old-title.json", older);
    TempHome::write(dir / "0001-new-title.json", newer);
    TempHome::write(dir / "0002-b.json", conversation_json("id-2", "Two", 2));
    auto [state, log] = load_capturing_log();
    const auto& list = state->state.conversations;
    ASSERT_EQ(list.size(), 2u) << log;
    EXPECT_EQ(list[0].title, "New title");
    EXPECT_EQ(list[1].id, "id-2");
    // The count is of conversations after the duplicate is dropped.
    EXPECT_NE(log.find("[STATE] Loaded 2 conversations from disk"), std::string::npos) << log;
}

TEST(StoreLoad, RemovesTemporaryFilesOfInterruptedWrites) {
    TempHome home;
    const fs::path dir = home.conversations(), config = home.settings().parent_path();
    // Removed are names made of a dot, a target name, .tmp- and a six-character suffix of letters
    // and digits, in either folder.
    const std::vector<fs::path> left_over{dir / ".0001-a.json.tmp-Ab9xQ2",
                                          config / ".settings.json.tmp-ZZ00aa"};
    // Kept: a two-character suffix, no leading dot, a ! in the suffix, and an unrelated file.
    const std::vector<fs::path> kept{dir / ".0001-a.json.tmp-ab", dir / "0001-a.json.tmp-Ab9xQ2",
                                     dir / ".notes.tmp-Ab9x!2", config / "keep.txt"};
    for (const auto& p : left_over) TempHome::write(p, "{\"half");
    for (const auto& p : kept) TempHome::write(p, "x");
    fs::create_directories(dir / ".0002-b.json.tmp-Cd3fG4");  // not a file: left alone
    load_capturing_log();
    for (const auto& p : left_over) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(dir / ".0002-b.json.tmp-Cd3fG4"));
}

TEST(StoreRename, MovesTheFileAndRewritesIt) {
    TempHome home;
    AppState state;
    state.conversations.push_back(new_conversation_record(4));
    Conversation& c = state.conversations[0];
    c.title = "A";
    ASSERT_TRUE(save_conversation(c));
    const Timestamp before = c.updated_at;
    // Renaming moves 0004-a.json to 0004-b.json and sets a later updated_at.
    rename_conversation(state, c.id, "B");
    EXPECT_FALSE(fs::exists(home.conversations() / "0004-a.json"));
    auto saved = decode_conversation(TempHome::read(home.conversations() / "0004-b.json"));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->title, "B");
    EXPECT_GT(saved->updated_at, before);

    // A and b give different slugs, but B and b give the same one.
    rename_conversation(state, c.id, "b");  // same slug: the file is only rewritten
    EXPECT_EQ(decode_conversation(TempHome::read(home.conversations() / "0004-b.json"))->title,
              "b");
    // Only one file is left in the folder after the in-place rewrite.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.conversations()), {}), 1);

    // A conversation never saved is saved by its rename.
    state.conversations.push_back(new_conversation_record(5));
    // The record was never saved; its rename writes it as 0005-fresh.json.
    rename_conversation(state, state.conversations[1].id, "Fresh");
    EXPECT_TRUE(fs::exists(home.conversations() / "0005-fresh.json"));
    // An unknown id changes neither the list nor any title.
    rename_conversation(state, "no-such-id", "x");
    EXPECT_EQ(state.conversations[0].title, "b");
}

TEST(StoreRename, FailedWriteKeepsTheOldFile) {
    TempHome home;
    AppState state;
    state.conversations.push_back(new_conversation_record(4));
    Conversation& c = state.conversations[0];
    c.title = "A";
    // A 4096-byte message puts the file far past the 64-byte limit.
    c.messages.push_back(new_message(MessageRole::User, std::string(4096, 'x')));
    ASSERT_TRUE(save_conversation(c));
    const fs::path old_path = home.conversations() / "0004-a.json";
    const std::string before = TempHome::read(old_path);

    // The new file cannot be written whole, as on a full disk.
    {
        FileSizeLimit tight(64);
        rename_conversation(state, c.id, "B");
    }

    EXPECT_EQ(TempHome::read(old_path), before);
    EXPECT_FALSE(fs::exists(home.conversations() / "0004-b.json"));
    EXPECT_EQ(c.title, "B");  // the change in memory stands
}

TEST(StoreDelete, RemovesFileAndMovesCurrent) {
    TempHome home;
    AppState state;
    for (uint32_t n : {1u, 2u}) {
        state.conversations.push_back(new_conversation_record(n));
        ASSERT_TRUE(save_conversation(state.conversations.back()));
    }
    // A new record's title slugs to new-conversation, which gives the file names checked here.
    const std::string first = state.conversations[0].id, second = state.conversations[1].id;
    state.current_conversation_id = first;
    // Deleting the current conversation makes the next one current.
    delete_conversation(state, first);
    EXPECT_FALSE(fs::exists(home.conversations() / "0001-new-conversation.json"));
    EXPECT_EQ(state.current_conversation_id, second);
    // An unknown id deletes nothing.
    delete_conversation(state, "unknown");
    EXPECT_EQ(state.conversations.size(), 1u);
    delete_conversation(state, second);
    EXPECT_TRUE(state.conversations.empty());
    // With no conversation left there is no current one.
    EXPECT_FALSE(state.current_conversation_id.has_value());
}

TEST(StoreSave, ConversationLayoutAndRoundTrip) {
    TempHome home;
    // Fields in order: id, title, messages, created, updated, file number; times are seconds and
    // nanoseconds.
    Conversation c{"c-id", "Notes", {}, {1761141600, 0}, {1761141600, 5'000'000}, 3};
    Message m;
    m.id = "m-id";
    m.role = MessageRole::Assistant;
    m.content = "line\n\"quoted\"";
    // 123456000 ns is written as .123456; digits are trimmed of trailing zeros, 5000000 ns giving
    // .005 and 0 giving no fraction.
    m.timestamp = {1761141601, 123456000};
    c.messages.push_back(m);
    ASSERT_TRUE(save_conversation(c));
    const fs::path path = home.conversations() / "0003-notes.json";
    EXPECT_EQ(TempHome::read(path), R"({
  "id": "c-id",
  "title": "Notes",
  "messages": [
    {
      "id": "m-id",
      "role": "assistant",
      "content": "line\n\"quoted\"",
      "timestamp": "2025-10-22T14:00:01.123456Z"
    }
  ],
  "created_at": "2025-10-22T14:00:00Z",
  "updated_at": "2025-10-22T14:00:00.005Z",
  "file_number": 3
})");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(home.conversations()), 0700u);
}

TEST(StoreSave, FailedWriteLeavesTheOldFileWhole) {
    TempHome home;
    Conversation c = new_conversation_record(1);
    ASSERT_TRUE(save_conversation(c));
    const fs::path path = conversation_file_path(c);
    const std::string before = TempHome::read(path);

    // A file-size limit makes the write fail half-way, as a full disk would.
    c.messages.push_back(new_message(MessageRole::User, std::string(4096, 'x')));
    // Running the save inside a lambda lifts the limit as soon as it returns.
    const Status s = [&] {
        FileSizeLimit tight(64);
        return save_conversation(c);
    }();

    EXPECT_FALSE(s.ok());
    EXPECT_EQ(TempHome::read(path), before);
    // A count of one shows the half-written temporary file was removed, not just the old file
    // kept.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.conversations()), {}), 1)
        << "temporary file left behind";
}

// A sync tool's conflict copy: two files whose conversations differ only in their ids, so
// both are named 0003-chat.json when written. Whichever is saved second takes the next free
// number, and after a message to each, both are on disk and both load again with it.
class CollidingNames : public testing::TestWithParam<bool> {};

TEST_P(CollidingNames, BothConversationsKeepTheirMessages) {
    const bool copy_first = GetParam();
    TempHome home;
    const fs::path dir = home.conversations();
    TempHome::write(dir / "0003-chat.json", conversation_json("id-original", "Chat", 3));
    TempHome::write(dir / "0003-chat (conflicted copy).json",
                    conversation_json("id-copy", "Chat", 3));
    testing::internal::CaptureStderr();
    // A temporary BackgroundLoad: get() hands over the state, whose records are outlines.
    SharedState state = BackgroundLoad().get();  // messages left in their files, as at start-up
    for (const char* id : {"id-original", "id-copy"})
        with_state_write(state, [&](AppState& s) {
            append_message(s, id, new_message(MessageRole::User, std::string("to ") + id));
        });
    // In either order the copy moves, because 0003-chat.json already holds id-original on disk.
    for (const char* id : copy_first ? std::vector{"id-copy", "id-original"}
                                     : std::vector{"id-original", "id-copy"}) {
        // Each save must succeed and return true.
        auto saved = save_conversation(state, id);
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_TRUE(*saved);
    }
    const std::string log = testing::internal::GetCapturedStderr();

    // The copy moved to number 4 (one above every number in use); the original kept its file.
    EXPECT_EQ(decode_conversation(TempHome::read(dir / "0003-chat.json"))->id, "id-original");
    auto moved = decode_conversation(TempHome::read(dir / "0004-chat.json"));
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved->id, "id-copy");
    EXPECT_EQ(moved->file_number, 4u);
    EXPECT_NE(log.find("[SAVE] 0003-chat.json holds another conversation; conversation id-copy "
                       "is written to 0004-chat.json\n"),
              std::string::npos)
        << log;
    // The copy's own file is left as it was.
    EXPECT_EQ(TempHome::read(dir / "0003-chat (conflicted copy).json"),
              conversation_json("id-copy", "Chat", 3));

    // The full reload shows each file holds both the stored hi and the appended message, so
    // neither save wrote without reading first.
    auto [again, reload_log] = load_capturing_log();
    std::map<std::string, std::vector<std::string>> contents;
    for (const Conversation& c : again->state.conversations)
        for (const Message& m : c.messages) contents[c.id].push_back(m.content);
    using Texts = std::vector<std::string>;
    EXPECT_EQ(contents["id-original"], (Texts{"hi", "to id-original"})) << reload_log;
    EXPECT_EQ(contents["id-copy"], (Texts{"hi", "to id-copy"})) << reload_log;
}

INSTANTIATE_TEST_SUITE_P(Store, CollidingNames, testing::Bool(), [](const auto& info) {
    return info.param ? std::string("CopySavedFirst") : std::string("OriginalSavedFirst");
});

// Renaming and deleting never remove or replace what another conversation (or the user) keeps
// under the name.
TEST(StoreSave, RenameAndDeleteLeaveOtherFilesAlone) {
    TempHome home;
    const fs::path dir = home.conversations();
    TempHome::write(dir / "0003-chat.json", conversation_json("id-chat", "Chat", 3));
    // A file under a conversation name that is not a conversation at all.
    TempHome::write(dir / "0003-notes.json", "my own notes, not a conversation");
    AppState state;
    Conversation other = new_conversation_record(3);
    other.title = "Other";
    state.conversations.push_back(other);
    Conversation twin = new_conversation_record(3);  // named like the file 0003-chat.json
    twin.title = "Chat";
    state.conversations.push_back(twin);
    // Saved as 0003-other.json.
    ASSERT_TRUE(save_conversation(state.conversations[0]));
    // This record would be written to 0003-chat.json, which holds id-chat, so the save is refused
    // with the name in the error.
    const Status refused = save_conversation(state.conversations[1]);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "0003-chat.json holds another conversation");

    testing::internal::CaptureStderr();
    // 0003-chat.json is taken, so the rename writes 0004-chat.json and removes 0003-other.json.
    rename_conversation(state, other.id, "Chat");
    // 0003-notes.json belongs to the user, so the record goes to the next free number, 5.
    rename_conversation(state, twin.id, "Notes");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(decode_conversation(TempHome::read(dir / "0003-chat.json"))->id, "id-chat");
    EXPECT_EQ(TempHome::read(dir / "0003-notes.json"), "my own notes, not a conversation");
    EXPECT_FALSE(fs::exists(dir / "0003-other.json")) << "its own old file is removed";
    EXPECT_EQ(decode_conversation(TempHome::read(dir / "0004-chat.json"))->id, other.id) << log;
    EXPECT_EQ(decode_conversation(TempHome::read(dir / "0005-notes.json"))->id, twin.id) << log;

    // Deleting a conversation named like another's file removes only its own.
    state.conversations.push_back(twin);  // the record as it was, named 0003-chat.json
    delete_conversation(state, twin.id);  // the first with that id: now at 0005-notes.json
    EXPECT_FALSE(fs::exists(dir / "0005-notes.json"));
    // This record still points at 0003-chat.json, yet that file is left alone because it holds
    // id-chat.
    delete_conversation(state, twin.id);  // the one still named 0003-chat.json
    EXPECT_EQ(decode_conversation(TempHome::read(dir / "0003-chat.json"))->id, "id-chat");
}

TEST(IdleSave, SavesEveryChangedConversationOnceAfterTheLastRequest) {
    TempHome home;
    AppState initial;
    initial.conversations.push_back(new_conversation_record(1));
    initial.conversations.push_back(new_conversation_record(2));
    SharedState state = make_shared_state(std::move(initial));
    const std::string a = state->state.conversations[0].id, b = state->state.conversations[1].id;

    // Generous margins: a loaded machine may oversleep, but not by seconds.
    const auto delay = std::chrono::milliseconds(2000);
    // Arguments are the quiet time and the maximum wait; an hour keeps the maximum from mattering
    // here.
    IdleSaver saver(delay, std::chrono::hours(1));
    testing::internal::CaptureStderr();
    saver.schedule(state, a);
    std::this_thread::sleep_for(delay / 2);
    // The second request comes at half the quiet time.
    saver.schedule(state, b);  // restarts the wait for both
    std::this_thread::sleep_for(delay / 4);
    // The folder is made by the first save, so its absence at three quarters of the time since the
    // first request shows nothing was written yet.
    const bool early = fs::exists(home.conversations());
    const auto both_saved = [&] {
        return fs::exists(home.conversations() / "0001-new-conversation.json") &&
               fs::exists(home.conversations() / "0002-new-conversation.json");
    };
    // Polls for up to 100 x 50 ms, five seconds.
    for (int i = 0; i < 100 && !both_saved(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(
        std::chrono::milliseconds(100));  // let the log line of the second save out
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(early) << "saved before the wait after the last request ended";
    EXPECT_TRUE(fs::exists(home.conversations() / "0001-new-conversation.json"));
    EXPECT_TRUE(fs::exists(home.conversations() / "0002-new-conversation.json"));
    // One line per conversation, a before b, and no other save.
    EXPECT_EQ(log, "[SAVE] Conversation " + a + " saved after idle timeout\n[SAVE] Conversation " +
                       b + " saved after idle timeout\n");
}

// A state with one conversation, numbered 1.
SharedState state_of_one_conversation() {
    AppState initial;
    initial.conversations.push_back(new_conversation_record(1));
    return make_shared_state(std::move(initial));
}

// A user who never pauses is written too: with changes every 20 ms the quiet time is never
// reached, yet the file follows the changes round after round.
TEST(IdleSave, ChangesWithoutPauseAreWrittenWithinTheMaximumWait) {
    TempHome home;
    SharedState state = state_of_one_conversation();
    const std::string id = state->state.conversations[0].id;
    const fs::path file = home.conversations() / "0001-new-conversation.json";

    testing::internal::CaptureStderr();
    // A quiet time of an hour is never reached, so only the 300 ms maximum wait causes writes.
    IdleSaver saver(std::chrono::hours(1), 300ms);
    std::set<std::string> written;  // each different file content seen
    // About 15 changes fall into each 300 ms, so three distinct contents show three separate
    // writes; 30 s bounds the loop.
    for (auto [n, deadline] = std::pair(0, std::chrono::steady_clock::now() + 30s);
         written.size() < 3 && std::chrono::steady_clock::now() < deadline; ++n) {
        with_state_write(state, [&](AppState& s) {
            append_message(s, id, new_message(MessageRole::User, fmt::format("change {}", n)));
        });
        saver.schedule(state, id);
        std::this_thread::sleep_for(20ms);
        if (fs::exists(file)) written.insert(TempHome::read(file));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.size(), 3u) << "changes without a pause were not written\n" << log;
}

TEST(IdleSave, FlushWritesWhatIsStillPendingAndFailuresStayPending) {
    TempHome home;
    SharedState state = state_of_one_conversation();
    const std::string id = state->state.conversations[0].id;

    // Quiet time only; the flushes below do the saving.
    IdleSaver saver(std::chrono::hours(1));
    // The folder cannot be made: the save fails and the conversation stays pending.
    TempHome::write(home.conversations(), "blocker");
    testing::internal::CaptureStderr();
    saver.schedule(state, id);
    // The save fails, because the folder path is a file, and the conversation stays pending.
    saver.flush();
    fs::remove(home.conversations());
    // With the blocker gone the same pending save goes through.
    saver.flush();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::exists(home.conversations() / "0001-new-conversation.json"));
    // The failed flush wrote no save line; only the successful one did.
    EXPECT_EQ(log, "[SAVE] Conversation " + id + " saved before quitting\n");
    saver.flush();  // nothing left: no second save
}

// A folder others can read (made by hand, or by an older version) is made private when the
// program finds it: the conversation folder at start-up, either folder when it writes there.
TEST(StoreLoad, FoldersOpenToOthersAreMadePrivate) {
    TempHome home;
    // The home root open to others must stay that way.
    fs::permissions(home.root(), fs::perms(0755));
    const fs::path dir = home.conversations();
    TempHome::write(dir / "0001-a.json", conversation_json("id-1", "A", 1));
    fs::permissions(dir, fs::perms(0755));
    // The load narrows the conversation folder and logs the old and new modes.
    auto [state, log] = load_capturing_log();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_NE(log.find("[STATE] " + dir.string() +
                       " was open to others (mode 0755); it is now private (0700)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(state->state.conversations.size(), 1u);
    // A second load finds the folder private and logs nothing about it.
    EXPECT_EQ(load_capturing_log().log.find("open to others"), std::string::npos);

    const fs::path config = home.settings().parent_path();
    for (const fs::path& folder : {dir, config}) {
        fs::create_directories(folder);
        // Both folders are made group-open, so each save must narrow its own folder.
        fs::permissions(folder, fs::perms(0770));
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(save_settings(AppSettings{}));
    ASSERT_TRUE(save_conversation(state->state.conversations[0]));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mode_of(config), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(home.root()), 0755u) << "the folders above are left alone";
}

}  // namespace
}  // namespace quorvel
