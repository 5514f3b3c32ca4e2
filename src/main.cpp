// quorvel-desktop: the process entry.
#include <string_view>
#include <vector>

#include "core/entry/options.h"
#include "ui/app/run_app.h"

// Passes the command-line arguments to run_entry with a function that starts the UI using argv[0],
// or null when argc is zero.
int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    const char* program_path = argc > 0 ? argv[0] : nullptr;
    return quorvel::run_entry(args, 1, 2,
                              [program_path] { return quorvel::ui::run_app(program_path); });
}
