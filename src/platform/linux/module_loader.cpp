#include "platform/linux/module_loader.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

namespace quorvel {

std::vector<std::string> program_module_paths(std::string_view file_name) {
    std::vector<std::string> paths;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return paths;
    const auto folder = program.parent_path();
    paths.push_back((folder / file_name).string());
    paths.push_back((folder.parent_path() / "lib" / "quorvel-desktop" / file_name).string());
    return paths;
}

Result<void*> load_module_symbol(const std::vector<std::string>& paths, std::string_view file_name,
                                 const char* symbol) {
    std::string tried;
    for (const std::string& path : paths) {
        if (!path.starts_with('/') || ::access(path.c_str(), R_OK) != 0) continue;
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            tried = dlerror();
            continue;
        }
        if (void* found = dlsym(module, symbol)) return found;
        tried = fmt::format("{} has no {}", path, symbol);
    }
    if (tried.empty()) return fail(fmt::format("{} not found", file_name));
    return fail(tried);
}

}  // namespace quorvel
