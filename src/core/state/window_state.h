// The main window as the user left it: its size, place and maximised state, and the selected
// conversation, kept between runs in a file of their own beside the settings (they change with
// every resize, and are not choices of how the program behaves).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace quorvel {

struct WindowState {
    int width = 0;  ///< content size in device-independent pixels
    int height = 0;
    /// The frame's top-left corner; absent where the platform does not let programs place their
    /// windows (Wayland).
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
    std::string selected_conversation;  ///< its id; empty when unknown
};

/// Sizes outside these bounds are not the user's: a file holding one is ignored.
inline constexpr int MIN_WINDOW_SIDE = 100;
inline constexpr int MAX_WINDOW_SIDE = 16384;

/// window.json in the settings' folder.
std::filesystem::path window_state_path();

/// The state written by the last run, or nothing when there is none, or the file cannot be read,
/// is not such a state, or holds sizes out of bounds (with a log line in those cases).
std::optional<WindowState> load_window_state();

/// Replaces the file atomically (mode 0600, in a private folder).
Status save_window_state(const WindowState& state);

}  // namespace quorvel
