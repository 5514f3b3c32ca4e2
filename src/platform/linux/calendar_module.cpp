/*
 * Forwards every CalendarStore call to a store created by a module loaded on first use. store()
 * resolves the module's factory symbol under std::call_once and keeps either the created store or
 * the loader's failure text. Each public method calls store() first and returns its failure as an
 * unavailable-service error.
 */
#include "platform/linux/calendar_module.h"

#include <fmt/format.h>

#include "platform/linux/module_loader.h"

namespace quorvel {
namespace {

constexpr int STORE_TIMEOUT_MS = 5000;

// Every failure text gets the same prefix followed by the reason, such as the loader's message.
Error unavailable(const std::string& why) {
    return fail(fmt::format("The calendar service is not available: {}", why));
}

}  // namespace

LazyCalendarStore::LazyCalendarStore(std::vector<std::string> module_paths)
    : paths_(std::move(module_paths)) {}

LazyCalendarStore::~LazyCalendarStore() = default;

std::vector<std::string> LazyCalendarStore::default_module_paths() {
    return program_module_paths(CALENDAR_MODULE_NAME);
}

Result<CalendarStore*> LazyCalendarStore::store() {
    // call_once runs the load exactly once across threads. A failed load is never retried, so
    // later calls keep returning the same failure.
    std::call_once(loaded_, [this] {
        auto make = load_module_symbol(paths_, CALENDAR_MODULE_NAME, NEW_CALENDAR_STORE_SYMBOL);
        if (!make) {
            failure_ = make.error();
            return;
        }
        store_.reset(reinterpret_cast<NewCalendarStoreFn*>(*make)(STORE_TIMEOUT_MS));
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
    // default_calendar has no error channel, so an unavailable store reads as no default calendar.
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
