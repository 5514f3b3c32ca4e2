#include "platform/linux/calendar_module.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

namespace quorvel {
namespace {

constexpr int STORE_TIMEOUT_MS = 5000;

Error unavailable(const std::string& why) {
    return fail(fmt::format("The calendar service is not available: {}", why));
}

}  // namespace

LazyCalendarStore::LazyCalendarStore(std::vector<std::string> module_paths)
    : paths_(std::move(module_paths)) {}

LazyCalendarStore::~LazyCalendarStore() = default;

std::vector<std::string> LazyCalendarStore::default_module_paths() {
    std::vector<std::string> paths;
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return paths;
    const auto folder = program.parent_path();
    paths.push_back((folder / CALENDAR_MODULE_NAME).string());
    paths.push_back(
        (folder.parent_path() / "lib" / "quorvel-desktop" / CALENDAR_MODULE_NAME).string());
    return paths;
}

Result<CalendarStore*> LazyCalendarStore::store() {
    std::call_once(loaded_, [this] {
        std::string tried;
        for (const std::string& path : paths_) {
            // Only absolute paths, so the library search path never decides what is loaded.
            if (!path.starts_with('/') || ::access(path.c_str(), R_OK) != 0) continue;
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                tried = dlerror();
                continue;
            }
            auto* make =
                reinterpret_cast<NewCalendarStoreFn*>(dlsym(module, NEW_CALENDAR_STORE_SYMBOL));
            if (!make) {
                tried = fmt::format("{} has no {}", path, NEW_CALENDAR_STORE_SYMBOL);
                continue;
            }
            store_.reset(make(STORE_TIMEOUT_MS));
            return;
        }
        failure_ = tried.empty() ? fmt::format("{} not found", CALENDAR_MODULE_NAME) : tried;
    });
    if (!store_) return unavailable(failure_);
    return store_.get();
}

Status LazyCalendarStore::access() {
    auto s = store();
    if (!s) return s;
    return (*s)->access();
}

Result<std::vector<CalendarInfo>> LazyCalendarStore::calendars() {
    auto s = store();
    if (!s) return s;
    return (*s)->calendars();
}

std::optional<CalendarInfo> LazyCalendarStore::default_calendar() {
    auto s = store();
    if (!s) return std::nullopt;
    return (*s)->default_calendar();
}

Result<std::vector<CalendarEvent>> LazyCalendarStore::events(int64_t start, int64_t end) {
    auto s = store();
    if (!s) return s;
    return (*s)->events(start, end);
}

Status LazyCalendarStore::save(const NewCalendarEvent& event, const std::string& calendar_uid) {
    auto s = store();
    if (!s) return s;
    return (*s)->save(event, calendar_uid);
}

}  // namespace quorvel
