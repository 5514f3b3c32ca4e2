/*
 * Implements the calendar tools over one process-wide CalendarStore kept behind a mutex. Each tool
 * gets the store through ensure_calendar_access, which fails when no store is set or when the
 * store refuses access. Date texts are matched against the FORMS table by a DateReader that fills
 * a Fields record. to_seconds then checks that record and turns it into seconds since 1970, using
 * UTC plus the offset when a zone was given and local time otherwise. Store results are turned
 * into JSON objects, with calendar colours set in list_calendars_eventkit.
 */
#include "core/tools/calendar.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>

#include "core/log.h"
#include "core/tools/dispatch.h"

namespace quorvel {
namespace {

// Guards the_store. set_calendar_store and calendar_store read and write the shared_ptr only under
// this lock, so a caller's copy keeps its store alive even if another is set later.
std::mutex store_mutex;
std::shared_ptr<CalendarStore> the_store;

// The store, or why there is none to use.
Result<std::shared_ptr<CalendarStore>> ensure_calendar_access() {
    // A copy of the shared pointer, null before set_calendar_store has been called.
    auto store = calendar_store();
    if (!store) return fail("The calendar service is not available: no calendar store");
    // A refusal from access() becomes this function's error as it stands.
    if (Status s = store->access(); !s) return s;
    return store;
}

// A tiny reader for the fixed date forms: digits, literals, an optional zone.
class DateReader {
  public:
    // Reads left to right from pos_. A failed digits or literal call leaves the position
    // unchanged, but a failed zone may not. That is harmless because parse_calendar_date gives
    // every form a fresh reader.
    explicit DateReader(std::string_view s) : s_(s) {}
    // Exactly n ASCII digits, read as a non-negative decimal value, so "2025" with n = 4 gives
    // 2025. On failure `out` may hold a partial value.
    bool digits(size_t n, int& out) {
        if (pos_ + n > s_.size()) return false;
        out = 0;
        for (size_t i = 0; i < n; ++i) {
            const char c = s_[pos_ + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos_ += n;
        return true;
    }
    bool literal(char c) {
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    // "Z", "+HHMM", "-HHMM" or "+HH:MM"; offset in seconds east of UTC.
    bool zone(int& offset) {
        if (literal('Z')) {
            offset = 0;
            return true;
        }
        // Anything other than 'Z', '+' or '-' here means there is no zone.
        if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return false;
        const int sign = s_[pos_++] == '-' ? -1 : 1;
        int h, m;
        if (!digits(2, h)) return false;
        // The colon is optional, so "+05:30" and "+0530" both give 5*3600 + 30*60 = 19800, and
        // "-02:00" gives -7200.
        literal(':');
        if (!digits(2, m) || h > 23 || m > 59) return false;
        offset = sign * (h * 3600 + m * 60);
        return true;
    }
    // Lets a form reject text with trailing characters, such as a zone after a form that has none.
    bool at_end() const { return pos_ == s_.size(); }

  private:
    std::string_view s_;
    size_t pos_ = 0;
};

// The time parts default to zero, so the date-only form means midnight. An empty offset means the
// fields are local time.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::optional<int> offset;
};

bool valid(const Fields& f) {
    // February allows 29 days in every year. Whether that day exists in the given year is decided
    // by the normalisation check in to_seconds. The year itself is not range-checked here.
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= DAYS[f.month - 1] &&
           f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

std::optional<int64_t> to_seconds(const Fields& f) {
    // The hour, minute and second cannot be negative, because digits only yields non-negative
    // values.
    if (!valid(f)) return std::nullopt;
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    if (f.offset) {
        // timegm normalises out-of-range days. For example, 2025-02-29 becomes 1 March, so the day
        // no longer matches and the text is rejected.
        const int64_t utc = timegm(&tm);
        if (tm.tm_mday != f.day) return std::nullopt;  // 30 February and the like
        // The offset is seconds east of UTC, so 14:00+02:00 is 12:00 UTC, which is the timegm
        // value minus 7200.
        return utc - *f.offset;
    }
    // A value of -1 lets mktime decide for itself whether daylight saving time applies on that
    // date.
    tm.tm_isdst = -1;
    const std::time_t local = mktime(&tm);
    // As with the zoned case, a normalised day or month means the date does not exist, so this
    // form fails and the next one is tried.
    if (tm.tm_mday != f.day || tm.tm_mon != f.month - 1) return std::nullopt;
    return static_cast<int64_t>(local);
}

using Pattern = bool (*)(DateReader&, Fields&);

// Matches "20251022T140000": no separators, with a literal T between the date and the time.
bool compact_date_time(DateReader& r, Fields& f) {
    return r.digits(4, f.year) && r.digits(2, f.month) && r.digits(2, f.day) && r.literal('T') &&
           r.digits(2, f.hour) && r.digits(2, f.minute) && r.digits(2, f.second);
}
bool dashed_date(DateReader& r, Fields& f) {
    return r.digits(4, f.year) && r.literal('-') && r.digits(2, f.month) && r.literal('-') &&
           r.digits(2, f.day);
}
// With `seconds` false only HH:mm is read, and the second stays at zero.
bool colon_time(DateReader& r, Fields& f, bool seconds) {
    return r.digits(2, f.hour) && r.literal(':') && r.digits(2, f.minute) &&
           (!seconds || (r.literal(':') && r.digits(2, f.second)));
}
// The offset is stored only once a zone has been read completely.
bool with_zone(DateReader& r, Fields& f) {
    int offset;
    if (!r.zone(offset)) return false;
    f.offset = offset;
    return true;
}

struct Form {
    const char* name;
    Pattern read;
};

// The forms are tried in this order. A form counts only if it consumes the whole text, so a prefix
// match such as the plain compact form against "20251022T140000+0200" falls through to the next
// form. The names are used only in the log.
constexpr Form FORMS[] = {
    {"yyyyMMdd'T'HHmmss", [](DateReader& r, Fields& f) { return compact_date_time(r, f); }},
    {"yyyyMMdd'T'HHmmssZ",
     [](DateReader& r, Fields& f) { return compact_date_time(r, f) && with_zone(r, f); }},
    {"yyyy-MM-dd'T'HH:mm:ssZ",
     [](DateReader& r, Fields& f) {
         return dashed_date(r, f) && r.literal('T') && colon_time(r, f, true) && with_zone(r, f);
     }},
    {"yyyy-MM-dd'T'HH:mm:ss",
     [](DateReader& r, Fields& f) {
         return dashed_date(r, f) && r.literal('T') && colon_time(r, f, true);
     }},
    {"yyyy-MM-dd HH:mm:ss",
     [](DateReader& r, Fields& f) {
         return dashed_date(r, f) && r.literal(' ') && colon_time(r, f, true);
     }},
    {"yyyy-MM-dd HH:mm",
     [](DateReader& r, Fields& f) {
         return dashed_date(r, f) && r.literal(' ') && colon_time(r, f, false);
     }},
    {"yyyy-MM-dd", [](DateReader& r, Fields& f) { return dashed_date(r, f); }},
};

// A calendar with no colour gets a JSON null "color".
nlohmann::json calendar_json(const CalendarInfo& c) {
    return {{"uid", c.uid},
            {"name", c.name},
            {"color", c.color ? nlohmann::json(*c.color) : nlohmann::json()},
            {"writable", c.writable}};
}

// Errors from access or from calendars() are passed through unchanged. Every listed calendar's
// colour is replaced with grey. Only when the list is empty is the store's default calendar added,
// and it is given blue.
Result<std::vector<CalendarInfo>> list_calendars_eventkit() {
    auto store = ensure_calendar_access();
    if (!store) return store;
    log_err("[EVENTKIT] list_calendars_eventkit called");
    auto calendars = (*store)->calendars();
    if (!calendars) return calendars;
    std::vector<CalendarInfo> list;
    log_err("[EVENTKIT] Found {} calendars", calendars->size());
    for (size_t i = 0; i < calendars->size(); ++i) {
        CalendarInfo c = (*calendars)[i];
        log_err("[EVENTKIT] Calendar {}: '{}' (uid={}, writable={})", i, c.name, c.uid, c.writable);
        c.color = "#808080";
        list.push_back(std::move(c));
    }
    if (list.empty()) {
        if (auto fallback = (*store)->default_calendar()) {
            log_err("[EVENTKIT] No calendars in list but found default: {}", fallback->name);
            fallback->color = "#0000ff";
            list.push_back(std::move(*fallback));
        }
    }
    return list;
}

}  // namespace

void set_calendar_store(std::shared_ptr<CalendarStore> store) {
    // Replacing the pointer under the lock leaves stores already handed out alive until their
    // holders release them.
    std::lock_guard lock(store_mutex);
    the_store = std::move(store);
}

std::shared_ptr<CalendarStore> calendar_store() {
    std::lock_guard lock(store_mutex);
    return the_store;
}

Result<int64_t> parse_calendar_date(std::string_view text) {
    log_err("[EVENTKIT] Attempting to parse date: '{}'", text);
    // Each form gets a fresh reader and a fresh Fields record, so values left by a form that
    // failed part-way do not leak into the next one. The first form that reads to the end and
    // yields a real date and time wins.
    for (const Form& form : FORMS) {
        DateReader reader(text);
        Fields fields;
        if (!form.read(reader, fields) || !reader.at_end()) continue;
        if (auto seconds = to_seconds(fields)) {
            log_err("[EVENTKIT] Successfully parsed with format: {}", form.name);
            return *seconds;
        }
    }
    log_err("[EVENTKIT] Failed to parse date '{}' with any known format", text);
    return fail(fmt::format(
        "Could not parse date: '{}'. Expected format like 20260129T140000 or 2026-01-29T14:00:00",
        text));
}

// Renders in local time as "yyyy-MM-dd HH:mm:ss", a text parse_calendar_date reads back. Its 19
// characters fit the 32-byte buffer.
std::string format_calendar_date(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

std::vector<CalendarInfo> list_calendars_for_preferences() {
    auto list = list_calendars_eventkit();
    // Any failure, including a missing store, gives an empty list instead of an error.
    return list ? std::move(*list) : std::vector<CalendarInfo>{};
}

// Never fails. A store error is reported as "available": false together with the error text.
nlohmann::json calendar_check_availability() {
    auto store = ensure_calendar_access();
    if (!store)
        return {{"available", false},
                {"message", fmt::format("Calendar service error: {}", store.error())}};
    return {{"available", true},
            {"message", "The desktop calendar service (Evolution Data Server) is available"}};
}

Result<nlohmann::json> calendar_list_calendars() {
    auto list = list_calendars_eventkit();
    if (!list) return list;
    nlohmann::json calendars = nlohmann::json::array();
    for (const auto& c : *list) calendars.push_back(calendar_json(c));
    const size_t count = list->size();
    return nlohmann::json{{"calendars", std::move(calendars)}, {"count", count}};
}

// The required arguments are checked before the store. Either date failing to parse ends the call
// with that parse error.
Result<nlohmann::json> calendar_get_events(const nlohmann::json& args) {
    auto date_start = required_text(args, "date_start");
    if (!date_start) return date_start;
    auto date_end = required_text(args, "date_end");
    if (!date_end) return date_end;
    log_err("[EVENTKIT] get_events called: {} to {}", *date_start, *date_end);
    auto store = ensure_calendar_access();
    if (!store) return store;
    auto start = parse_calendar_date(*date_start);
    if (!start) return start;
    auto end = parse_calendar_date(*date_end);
    if (!end) return end;
    int64_t from = *start, to = *end;
    // On integer seconds this holds only when from == to. For example, date_start and date_end
    // both "2025-10-22" give the same midnight, and the window becomes that whole day.
    if (to - from < 1 && from - to < 1) {
        log_err("[EVENTKIT] Date-only query detected, extending end date by 24 hours");
        to += 86400;
    } else if (from >= to) {
        log_err("[EVENTKIT] End date <= start date, extending end date by 24 hours");
        to = from + 86400;
    }
    log_err("[EVENTKIT] Parsed start: {}, end: {}", format_calendar_date(from),
            format_calendar_date(to));
    // Echoes the texts as given, not the window after any widening above.
    const nlohmann::json range = {{"start", *date_start}, {"end", *date_end}};
    auto calendars = (*store)->calendars();
    // Failure to list calendars gives a successful result with an "error" field, whereas a failure
    // from events() below fails the call.
    if (!calendars) {
        log_err("[EVENTKIT] No calendars available!");
        return nlohmann::json{
            {"events", nlohmann::json::array()},
            {"count", 0},
            {"error", "No calendars available. Calendar access may be restricted."},
            {"date_range", range}};
    }
    log_err("[EVENTKIT] Searching {} calendars", calendars->size());
    auto events = (*store)->events(from, to);
    if (!events) return events;
    log_err("[EVENTKIT] Found {} events", events->size());
    nlohmann::json list = nlohmann::json::array();
    // The event times are re-rendered in local time through format_calendar_date.
    for (const CalendarEvent& e : *events)
        list.push_back({{"uid", e.uid},
                        {"summary", e.summary},
                        {"location", e.location},
                        {"description", e.description},
                        {"start_time", format_calendar_date(e.start)},
                        {"end_time", format_calendar_date(e.end)},
                        {"all_day", e.all_day},
                        {"calendar", e.calendar}});
    const size_t count = list.size();
    return nlohmann::json{{"events", std::move(list)}, {"count", count}, {"date_range", range}};
}

Result<nlohmann::json> calendar_create_event(const nlohmann::json& args,
                                             const std::optional<std::string>& preferred_uid) {
    auto summary = required_text(args, "summary");
    if (!summary) return summary;
    auto start_time = required_text(args, "start_time");
    if (!start_time) return start_time;
    auto end_time = required_text(args, "end_time");
    if (!end_time) return end_time;
    // A missing or non-string description or location becomes empty text.
    const std::string description = optional_text(args, "description");
    const std::string location = optional_text(args, "location");
    log_err("[EVENTKIT] Creating event: '{}' from {} to {}", *summary, *start_time, *end_time);
    auto store = ensure_calendar_access();
    if (!store) return store;
    auto start = parse_calendar_date(*start_time);
    if (!start) return start;
    auto end = parse_calendar_date(*end_time);
    if (!end) return end;
    log_err("[EVENTKIT] Parsed dates successfully");

    // The store's default calendar is the starting choice. A preferred UID replaces it only when a
    // calendar with that UID is listed and writable. If listing fails or nothing matches, the
    // default stays.
    std::optional<CalendarInfo> chosen = (*store)->default_calendar();
    log_err("[EVENTKIT] Default calendar for new events: {}", chosen ? chosen->uid : "none");
    if (preferred_uid) {
        log_err("[EVENTKIT] Looking for calendar with UID: {}", *preferred_uid);
        if (auto calendars = (*store)->calendars()) {
            for (const CalendarInfo& c : *calendars) {
                if (c.uid == *preferred_uid && c.writable) {
                    log_err("[EVENTKIT] Found preferred calendar by UID");
                    chosen = c;
                    break;
                }
            }
        }
    }
    // Fails only when the store has no default and the preferred UID found nothing.
    if (!chosen) {
        log_err("[EVENTKIT] No writable calendar found!");
        return fail(
            "No writable calendar found. Please add a writable calendar in the desktop's calendar "
            "settings.");
    }
    log_err("[EVENTKIT] Using calendar: {}", chosen->name);
    log_err("[EVENTKIT] Event configured, attempting to save...");
    // The event is saved into the chosen calendar by its UID. A save failure is reported with the
    // store's error text.
    if (Status s = (*store)->save({*summary, description, location, *start, *end}, chosen->uid);
        !s) {
        log_err("[EVENTKIT] Failed to save event: {}", s.error());
        return fail(fmt::format("Failed to save event: {}", s.error()));
    }
    log_err("[EVENTKIT] Event saved successfully!");
    // The reply repeats the time texts as given, not the parsed seconds.
    return nlohmann::json{{"success", true},
                          {"event",
                           {{"summary", *summary},
                            {"start_time", *start_time},
                            {"end_time", *end_time},
                            {"location", location},
                            {"description", description},
                            {"calendar", chosen->name}}},
                          {"message", fmt::format("Event '{}' created successfully", *summary)}};
}

}  // namespace quorvel
