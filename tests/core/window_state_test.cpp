// The window's state between runs: what a file gives back, and which files are ignored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/state/window_state.h"
#include "support/temp_home.h"

namespace quorvel {
namespace {

// TempHome stands in for the home directory, so the path below lands under its root and the first
// load finds no file.
TEST(WindowStateFile, WhatIsSavedComesBackAndNoFileMeansDefaults) {
    test::TempHome home;
    EXPECT_FALSE(load_window_state().has_value());
    // A negative y is legal, as a window may sit partly off the top or left edge.
    const WindowState saved{1500, 900, 40, -20, true, "3f2b5c1e-0000-4000-8000-000000000001"};
    ASSERT_TRUE(save_window_state(saved).ok());
    EXPECT_EQ(window_state_path(), home.root() / ".config/quorvel-desktop/window.json");
    struct stat info {};
    ASSERT_EQ(stat(window_state_path().c_str(), &info), 0);
    // Only the owner may read or write the saved file: mode 0600 once the type bits are masked
    // off.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const auto loaded = load_window_state();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->width, 1500);
    EXPECT_EQ(loaded->height, 900);
    EXPECT_EQ(loaded->x, 40);
    EXPECT_EQ(loaded->y, -20);
    EXPECT_TRUE(loaded->maximized);
    EXPECT_EQ(loaded->selected_conversation, saved.selected_conversation);
}

// Each case overwrites the same file, so a load sees only that case's text; unknown keys and a
// null position are tolerated, while broken JSON, a top-level array, a string width, a missing
// height, sizes out of range, an x at the 32-bit maximum and non-JSON bytes all give no state.
TEST(WindowStateFile, ABrokenOrImplausibleFileIsIgnored) {
    struct Case {
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        {R"({"width": 800, "height": 600})", true},  // no place: the platform decides
        {R"({"width": 800, "height": 600, "x": null, "later": [1]})", true},
        {R"({"width": 800, "height": 6)", false},
        {R"([])", false},
        {R"({"width": "800", "height": 600})", false},
        {R"({"width": 800})", false},  // no height
        {R"({"width": 20, "height": 600})", false},
        {R"({"width": 800, "height": 99999})", false},
        {R"({"width": 800, "height": 600, "x": 2147483647, "y": 0})", false},
        {"\xff\xfe", false},
    };
    test::TempHome home;
    for (const Case& c : cases) {
        test::TempHome::write(window_state_path(), c.text);
        EXPECT_EQ(load_window_state().has_value(), c.kept) << c.text;
    }
    std::filesystem::remove(window_state_path());
    // A directory at the file's path must also read as no saved state rather than an error.
    std::filesystem::create_directory(window_state_path());  // not a file
    EXPECT_FALSE(load_window_state().has_value());
}

}  // namespace
}  // namespace quorvel
