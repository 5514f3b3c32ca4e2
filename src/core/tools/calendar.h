// The calendar tools over the CalendarStore interface, and the date texts they accept.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"
#include "core/result.h"

namespace quorvel {

/// Makes `store` the one the calendar tools use (made once per process by the program).
void set_calendar_store(std::shared_ptr<CalendarStore> store);
/// The store in use, or null before one is set.
std::shared_ptr<CalendarStore> calendar_store();

/// Reads a date in one of seven forms, tried in order: 20251022T140000, 20251022T140000+0200,
/// 2025-10-22T14:00:00+02:00, 2025-10-22T14:00:00, 2025-10-22 14:00:00, 2025-10-22 14:00,
/// 2025-10-22. Forms without a zone are local time. Returns seconds since 1970.
Result<int64_t> parse_calendar_date(std::string_view text);

/// "yyyy-MM-dd HH:mm:ss" in local time.
std::string format_calendar_date(int64_t seconds);

/// The calendars for the Preferences window (empty when the service does not answer).
std::vector<CalendarInfo> list_calendars_for_preferences();

nlohmann::json calendar_check_availability();
Result<nlohmann::json> calendar_list_calendars();
Result<nlohmann::json> calendar_get_events(const nlohmann::json& args);
Result<nlohmann::json> calendar_create_event(const nlohmann::json& args,
                                             const std::optional<std::string>& preferred_uid);

}  // namespace quorvel
