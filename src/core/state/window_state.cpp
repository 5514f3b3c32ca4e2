#include "core/state/window_state.h"

#include "core/json/reader.h"
#include "core/json/records.h"
#include "core/log.h"
#include "core/state/files.h"
#include "core/state/paths.h"

namespace quorvel {

constexpr auto json_fields(std::type_identity<WindowState>) {
    using json::field_or_default;
    return std::tuple{
        field_or_default("width", &WindowState::width),
        field_or_default("height", &WindowState::height),
        field_or_default("x", &WindowState::x),
        field_or_default("y", &WindowState::y),
        field_or_default("maximized", &WindowState::maximized),
        field_or_default("selected_conversation", &WindowState::selected_conversation)};
}

namespace {

bool in_bounds(int side) {
    return side >= MIN_WINDOW_SIDE && side <= MAX_WINDOW_SIDE;
}

// A position far outside any screen is as good as none; the window layer checks the screens.
bool plausible_position(const std::optional<int>& p) {
    return !p || (*p > -MAX_WINDOW_SIDE && *p < 4 * MAX_WINDOW_SIDE);
}

}  // namespace

std::filesystem::path window_state_path() {
    return settings_path().parent_path() / "window.json";
}

std::optional<WindowState> load_window_state() {
    const auto path = window_state_path();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    auto text = read_regular_file(path);
    if (!text) {
        log_err("[STATE] The window's state could not be read, using the defaults: {}",
                text.error());
        return std::nullopt;
    }
    auto state = json::parse<WindowState>(*text);
    if (!state) {
        log_err("[STATE] The window's state file is not valid, using the defaults: {}",
                state.error());
        return std::nullopt;
    }
    if (!in_bounds(state->width) || !in_bounds(state->height) || !plausible_position(state->x) ||
        !plausible_position(state->y)) {
        log_err(
            "[STATE] The window's state file holds a size or place out of bounds, using the "
            "defaults");
        return std::nullopt;
    }
    return std::move(*state);
}

Status save_window_state(const WindowState& state) {
    const auto path = window_state_path();
    if (Status s = create_private_dirs(path.parent_path()); !s) return s;
    return write_file_atomically(path, json::to_json(state, json::Style::Pretty));
}

}  // namespace quorvel
