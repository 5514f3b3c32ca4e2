// quorvel-desktop: the process entry.
#include <string_view>
#include <vector>

#include "core/entry/options.h"

namespace {

// Start-up of the desktop application; returns the process exit status.
int start_up() {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv, argv + argc);
    return quorvel::run_entry(args, 1, 2, start_up);
}
