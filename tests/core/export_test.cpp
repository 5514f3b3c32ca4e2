// Exporting a conversation: the Markdown and JSON forms against expected files, the file names
// offered, and the write itself in a throw-away folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/export/conversation_export.h"
#include "core/state/store_json.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

// Expected export files and the fixture conversation live under the fixtures folder the build
// passes in as QUORVEL_FIXTURES.
const fs::path kFixtures = fs::path(QUORVEL_FIXTURES) / "export";

// Local times in Berlin: +01:00 in winter, +02:00 in summer.
class ExportTest : public testing::Test {
  protected:
    // TZ is set before tzset() so the C library rereads it and the fixture's times are rendered in
    // this zone. A decode failure of the fixture JSON stops the test here with the decoder's
    // message.
    void SetUp() override {
        env_.emplace().set("TZ", "Europe/Berlin");
        tzset();
        auto decoded = decode_conversation(TempHome::read(kFixtures / "conversation.json"));
        ASSERT_TRUE(decoded) << decoded.error();
        conversation = *decoded;
    }
    // The ScopedEnv is destroyed first; tzset() then rereads TZ as it stands once the ScopedEnv is
    // gone.
    void TearDown() override {
        env_.reset();
        tzset();
    }
    // Returns the permission bits only. The 07777 mask drops the file-type bits of st_mode, so a
    // private file reads 0600.
    static unsigned mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    // Held in an optional so TearDown can end it at a chosen point, before tzset().
    std::optional<test::ScopedEnv> env_;
    TempHome home;
    Conversation conversation;
};

TEST_F(ExportTest, BothFormsMatchTheExpectedFilesByteForByte) {
    for (const auto& [format, expected] : {std::pair{ExportFormat::Markdown, "conversation.md"},
                                           std::pair{ExportFormat::Json, "conversation.json"}}) {
        SCOPED_TRACE(expected);
        // The output name takes the format's own extension, e.g. out.md.
        const fs::path out = home.root() / (std::string("out") + std::string(extension_of(format)));
        // An older file with wider permissions is replaced by a private one.
        TempHome::write(out, "old");
        // The file is widened to 0644 first, so the 0600 check below proves the export replaced it
        // rather than keeping its mode.
        fs::permissions(out, fs::perms(0644));
        ASSERT_TRUE(export_conversation(conversation, format, out));
        EXPECT_EQ(TempHome::read(out), TempHome::read(kFixtures / expected));
        EXPECT_EQ(mode(out), 0600u);
    }
}

TEST_F(ExportTest, TheJsonFormIsWhatTheStoreWrites) {
    conversation.messages.push_back(new_message(MessageRole::Assistant, "Fresh \u00e9 answer"));
    // The appended message is non-ASCII, and the JSON export must still equal the store's encoding
    // byte for byte.
    EXPECT_EQ(export_text(conversation, ExportFormat::Json), encode_conversation(conversation));
}

TEST_F(ExportTest, TitlesStayOneHeadingLine) {
    struct Case {
        const char* title;
        const char* heading;
    };
    for (const Case& c : {Case{"C#", "# C#"}, Case{"###", "# \\###"}, Case{"  ", "# Untitled"},
                          Case{"a\r\nb\u2028c", "# a  b c"}, Case{"Tag # 2", "# Tag # 2"}}) {
        conversation.title = c.title;
        conversation.messages.clear();
        EXPECT_EQ(conversation_markdown(conversation), std::string(c.heading) + "\n") << c.title;
    }
}

TEST_F(ExportTest, AFenceClosedByTheMessageIsNotClosedAgain) {
    // The message opens a fence with three backticks and closes it with four. The export must
    // treat it as closed and add no fence of its own.
    conversation.messages = {new_message(MessageRole::Assistant, "```\ncode\n````\nafter")};
    const std::string markdown = conversation_markdown(conversation);
    EXPECT_TRUE(markdown.ends_with("\n\n```\ncode\n````\nafter\n")) << markdown;
}

// Error texts quote the title as it stands, newline included, followed by the failed step, the
// path and the system's message.
TEST_F(ExportTest, FailuresSayWhatCouldNotBeExportedAndWhy) {
    const fs::path missing = home.root() / "missing" / "out.md";
    const auto in_missing = export_conversation(conversation, ExportFormat::Markdown, missing);
    ASSERT_FALSE(in_missing);
    EXPECT_EQ(in_missing.error(),
              "Could not export \"Trip plans:\nRome & Paris #\": cannot create " +
                  missing.string() + ": No such file or directory (os error 2)");

    const fs::path folder = home.root() / "taken.md";
    fs::create_directory(folder);
    const auto over_folder = export_conversation(conversation, ExportFormat::Markdown, folder);
    ASSERT_FALSE(over_folder);
    EXPECT_NE(over_folder.error().find("cannot replace " + folder.string()), std::string::npos)
        << over_folder.error();
    // Only the folder created here remains in home.root(): the failed exports left no temporary
    // file and did not create the missing folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.root()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// Characters unsafe in file names, and control characters, become underscores. Leading and
// trailing spaces and dots are removed, and an empty result falls back to Conversation. The long
// title is cut to 199 bytes, before é, so no character is split.
TEST(ExportNames, FileStemsAreSafeNames) {
    struct Case {
        std::string title;
        std::string stem;
    };
    const std::string long_title = std::string(199, 'a') + "\u00e9tude";  // é is bytes 199 and 200
    for (const Case& c :
         {Case{"Trip plans", "Trip plans"}, Case{"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
          Case{"  ..hidden. ", "hidden"}, Case{"line\nbreak\t", "line_break_"},
          Case{"\u00c4rger im B\u00fcro", "\u00c4rger im B\u00fcro"}, Case{"", "Conversation"},
          Case{"...", "Conversation"}, Case{long_title, std::string(199, 'a')}}) {
        EXPECT_EQ(export_file_stem(c.title), c.stem) << c.title;
    }
}

TEST(ExportNames, ATypedExtensionDecidesTheFormElseTheChosenOneIsAdded) {
    struct Case {
        const char* typed;
        ExportFormat chosen;
        const char* path;
        ExportFormat format;
    };
    using enum ExportFormat;
    // Extensions match regardless of case (.JSON), and .markdown counts too. An unknown one such
    // as .0 gets the chosen format's extension appended, and a dot in a folder name (/d.md/) is
    // not an extension.
    for (const Case& c : {Case{"/d/notes", Markdown, "/d/notes.md", Markdown},
                          Case{"/d/notes", Json, "/d/notes.json", Json},
                          Case{"/d/notes.JSON", Markdown, "/d/notes.JSON", Json},
                          Case{"/d/notes.md", Json, "/d/notes.md", Markdown},
                          Case{"/d/notes.markdown", Json, "/d/notes.markdown", Markdown},
                          Case{"/d/v1.0", Json, "/d/v1.0.json", Json},
                          Case{"/d.md/notes", Json, "/d.md/notes.json", Json}}) {
        const ExportTarget target = resolve_export_path(c.typed, c.chosen);
        EXPECT_EQ(target.path, c.path) << c.typed;
        EXPECT_EQ(target.format, c.format) << c.typed;
    }
}

}  // namespace
}  // namespace quorvel
