// Finding and loading the program's own modules: libraries it loads only when a feature is
// first used, so their dependencies cost nothing at start-up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel {

/// Where a module named `file_name` may be: next to the running program (a build tree), then
/// in ../lib/quorvel-desktop beside its folder (where the package installs it).
std::vector<std::string> program_module_paths(std::string_view file_name);

/// Loads the first of `paths` that exists (absolute paths only, so the library search path
/// never decides what is loaded) and returns its exported `symbol`. The failure says why,
/// with "{file_name} not found" when no path has it. The module stays loaded for the life of
/// the process.
Result<void*> load_module_symbol(const std::vector<std::string>& paths, std::string_view file_name,
                                 const char* symbol);

}  // namespace quorvel
