// The calendar store behind a module the program loads on first use. Evolution's libraries (a
// dozen or so, with their own dependencies) would otherwise be loaded at every start, calendar
// tools or not.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform.h"

namespace quorvel {

/// The entry point the module exports: a new EdsCalendarStore with this time-out.
extern "C" using NewCalendarStoreFn = CalendarStore * (int timeout_ms);
inline constexpr char NEW_CALENDAR_STORE_SYMBOL[] = "quorvel_new_eds_calendar_store";
inline constexpr char CALENDAR_MODULE_NAME[] = "libquorvel-eds.so";

/// A CalendarStore that loads the module from the first of `module_paths` that exists, on its
/// first call (from any thread), and hands every call to the store it makes. When no module
/// can be loaded every call fails with "The calendar service is not available: {why}". The
/// module stays loaded for the life of the process.
class LazyCalendarStore final : public CalendarStore {
  public:
    explicit LazyCalendarStore(std::vector<std::string> module_paths = default_module_paths());
    ~LazyCalendarStore() override;

    Status access() override;
    Result<std::vector<CalendarInfo>> calendars() override;
    std::optional<CalendarInfo> default_calendar() override;
    Result<std::vector<CalendarEvent>> events(int64_t start, int64_t end) override;
    Status save(const NewCalendarEvent& event, const std::string& calendar_uid) override;

    /// Next to the running program (a build tree), then in ../lib/quorvel-desktop beside its folder
    /// (where the package installs it).
    static std::vector<std::string> default_module_paths();

  private:
    Result<CalendarStore*> store();

    std::vector<std::string> paths_;
    std::once_flag loaded_;
    std::unique_ptr<CalendarStore> store_;
    std::string failure_;
};

}  // namespace quorvel
