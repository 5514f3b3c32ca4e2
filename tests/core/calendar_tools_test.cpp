// The calendar tools' algorithms over a stand-in store (the desktop store is tested against
// Evolution Data Server separately), and the date forms they accept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/tools/calendar.h"
#include "core/tools/dispatch.h"

namespace quorvel {
namespace {

// Sets TZ to Europe/Berlin for each test and afterwards restores the earlier value, or removes TZ
// if there was none, so local-time parsing gives the same seconds on any machine. tzset runs after
// each change so the C time functions read the new zone.
class FixedZone : public testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // The value is copied, because the pointer from getenv need not stay valid once setenv
        // changes the environment.
        old_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> old_;
};

using CalendarDates = FixedZone;

// A form without a zone is read as Berlin time: 14:00 at +02:00 is 12:00 UTC, 1761134400. With Z
// it is 14:00 UTC, 7200 s later (1761141600). At -05:00 it is 19:00 UTC, 25200 s later
// (1761159600). A bare date is Berlin midnight: 1761134400 - 50400 = 1761084000.
TEST_F(CalendarDates, SevenFormsInOrder) {
    struct Case {
        const char* text;
        int64_t seconds;  // -1: refused
    };
    // 2025-10-22 14:00 in Berlin (summer time, +02:00) is 12:00 UTC = 1761134400.
    for (const Case& c :
         {Case{"20251022T140000", 1761134400}, Case{"20251022T140000Z", 1761141600},
          Case{"20251022T140000+0200", 1761134400}, Case{"2025-10-22T14:00:00-05:00", 1761159600},
          Case{"2025-10-22T14:00:00", 1761134400}, Case{"2025-10-22 14:00:00", 1761134400},
          Case{"2025-10-22 14:00", 1761134400}, Case{"2025-10-22", 1761084000},
          Case{"22/10/2025", -1}, Case{"2025-02-30", -1}, Case{"2025-10-22T25:00:00", -1},
          Case{"2025-10-22 ", -1}, Case{"", -1}}) {
        auto r = parse_calendar_date(c.text);
        if (c.seconds < 0) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error(),
                      std::string("Could not parse date: '") + c.text +
                          "'. Expected format like 20260129T140000 or 2026-01-29T14:00:00");
        } else {
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
            EXPECT_EQ(*r, c.seconds) << c.text;
        }
    }
    // Formatting goes back through local time, so 1761134400 prints as 14:00 in Berlin.
    EXPECT_EQ(format_calendar_date(1761134400), "2025-10-22 14:00:00");
}

// A store held in memory.
class MemoryStore : public CalendarStore {
  public:
    // access fails while available is false, with the message the tools are expected to pass on.
    Status access() override {
        return available ? Status{} : fail("The calendar service is not available: gone");
    }
    // Returns the list as it stands, even when empty; list_fails makes the call fail instead.
    Result<std::vector<CalendarInfo>> calendars() override {
        if (list_fails) return fail("the list is gone");
        return list;
    }
    std::optional<CalendarInfo> default_calendar() override { return fallback; }
    // Records the range it was asked for in queried and returns every stored event whatever the
    // range, so the tests check the range sent, not any filtering.
    Result<std::vector<CalendarEvent>> events(int64_t start, int64_t end) override {
        queried = {start, end};
        return stored;
    }
    // Keeps each event together with the calendar uid chosen for it, and always succeeds.
    Status save(const NewCalendarEvent& e, const std::string& uid) override {
        saved.emplace_back(e, uid);
        return {};
    }
    bool available = true;
    bool list_fails = false;
    // Personal is writable and Birthdays is read-only; default_calendar also returns Personal
    // until fallback is reset.
    std::vector<CalendarInfo> list{{"personal", "Personal", std::nullopt, true},
                                   {"birthdays", "Birthdays", std::nullopt, false}};
    std::optional<CalendarInfo> fallback = CalendarInfo{"personal", "Personal", std::nullopt, true};
    std::vector<CalendarEvent> stored;
    std::pair<int64_t, int64_t> queried{};
    std::vector<std::pair<NewCalendarEvent, std::string>> saved;
};

class CalendarTools : public FixedZone {
  protected:
    // Each test gets a new store, and it is removed afterwards, so no test sees another test's
    // events or saves.
    void SetUp() override {
        FixedZone::SetUp();
        store = std::make_shared<MemoryStore>();
        set_calendar_store(store);
    }
    void TearDown() override {
        set_calendar_store(nullptr);
        FixedZone::TearDown();
    }
    // Runs one tool call by name with JSON argument text and an optional preferred calendar uid,
    // stores stderr in log and parses the reply content as JSON.
    nlohmann::json call(const std::string& name, const std::string& args,
                        std::optional<std::string> uid = std::nullopt) {
        testing::internal::CaptureStderr();
        auto m = execute_tool_call(ToolCall{"c", "function", {name, args}}, uid, true);
        log = testing::internal::GetCapturedStderr();
        return nlohmann::json::parse(*m.content);
    }
    std::shared_ptr<MemoryStore> store;
    std::string log;
};

// Calendars listed without a colour get "#808080", and an emptied list still yields a first entry
// with colour "#0000ff". When the service is unavailable the availability check answers
// available:false, while other tools answer with an error field; once the store is removed, calls
// report that there is no calendar store.
TEST_F(CalendarTools, AvailabilityAndListing) {
    EXPECT_EQ(call("calendar_check_availability", "{}")["available"], true);
    auto listed = call("calendar_list_calendars", "{}");
    EXPECT_EQ(
        listed.dump(),
        R"({"calendars":[{"color":"#808080","name":"Personal","uid":"personal","writable":true},)"
        R"({"color":"#808080","name":"Birthdays","uid":"birthdays","writable":false}],"count":2})");
    EXPECT_NE(log.find("[EVENTKIT] Calendar 1: 'Birthdays' (uid=birthdays, writable=false)"),
              std::string::npos);
    store->list.clear();
    EXPECT_EQ(call("calendar_list_calendars", "{}")["calendars"][0]["color"], "#0000ff");
    store->available = false;
    EXPECT_EQ(
        call("calendar_check_availability", "{}").dump(),
        R"({"available":false,"message":"Calendar service error: The calendar service is not available: gone"})");
    EXPECT_EQ(call("calendar_list_calendars", "{}")["error"],
              "The calendar service is not available: gone");
    set_calendar_store(nullptr);
    EXPECT_EQ(call("calendar_get_events",
                   R"({"date_start":"2025-10-22","date_end":"2025-10-22"})")["error"],
              "The calendar service is not available: no calendar store");
}

TEST_F(CalendarTools, EventRangesAreExtendedAndEchoed) {
    store->stored.push_back(
        {"e1", "Standup", "Room 1", "daily", 1761134400, 1761136200, false, "Personal"});
    auto day =
        call("calendar_get_events", R"({"date_start":"2025-10-22","date_end":"2025-10-22"})");
    // A date-only end equal to the start is moved 86400 seconds later, so the query covers the
    // whole Berlin day from 1761084000.
    EXPECT_EQ(store->queried, (std::pair<int64_t, int64_t>{1761084000, 1761084000 + 86400}));
    EXPECT_NE(log.find("[EVENTKIT] Date-only query detected, extending end date by 24 hours"),
              std::string::npos);
    EXPECT_EQ(day["date_range"].dump(), R"({"end":"2025-10-22","start":"2025-10-22"})");
    // Times are written in local time: 1761136200 is 1800 s after 14:00, so the end reads
    // 14:30:00.
    EXPECT_EQ(
        day["events"][0].dump(),
        R"({"all_day":false,"calendar":"Personal","description":"daily","end_time":"2025-10-22 14:30:00",)"
        R"("location":"Room 1","start_time":"2025-10-22 14:00:00","summary":"Standup","uid":"e1"})");
    // An end before the start is replaced by start plus one day, and the log says so.
    call("calendar_get_events", R"({"date_start":"2025-10-22 12:00","date_end":"2025-10-21"})");
    EXPECT_EQ(store->queried.second, store->queried.first + 86400);
    EXPECT_NE(log.find("End date <= start date"), std::string::npos);
    // An empty list is searched like any other; only a list that cannot be had is reported.
    store->list.clear();
    const std::string day_args = R"({"date_start":"2025-10-22","date_end":"2025-10-22"})";
    // The event is still returned, because the store gives back events whatever calendars are
    // listed.
    EXPECT_EQ(call("calendar_get_events", day_args)["count"], 1);
    EXPECT_NE(log.find("[EVENTKIT] Searching 0 calendars"), std::string::npos) << log;
    // A failed list produces a full reply with no events, count 0 and the echoed range, together
    // with the error.
    store->list_fails = true;
    EXPECT_EQ(
        call("calendar_get_events", day_args).dump(),
        R"({"count":0,"date_range":{"end":"2025-10-22","start":"2025-10-22"},)"
        R"("error":"No calendars available. Calendar access may be restricted.","events":[]})");
    EXPECT_NE(log.find("[EVENTKIT] No calendars available!"), std::string::npos) << log;
    // A missing end is reported by name, and an unreadable start is reported with the date-parsing
    // message.
    EXPECT_EQ(call("calendar_get_events", R"({"date_start":"2025-10-22"})")["error"],
              "Missing required parameter: date_end");
    EXPECT_EQ(
        call("calendar_get_events", R"({"date_start":"x","date_end":"y"})")["error"],
        "Could not parse date: 'x'. Expected format like 20260129T140000 or 2026-01-29T14:00:00");
}

TEST_F(CalendarTools, CreateChoosesAWritablePreferredCalendar) {
    const std::string args =
        R"({"summary":"Dentist","start_time":"20251022T140000","end_time":"20251022T150000","all_day":true})";
    // "birthdays" names a read-only calendar, so it is skipped in favour of the default Personal.
    // all_day is true, yet start and end are saved as the parsed seconds, 1761134400 and 3600 s
    // later.
    auto made = call("calendar_create_event", args, "birthdays");  // read-only: passed over
    ASSERT_EQ(store->saved.size(), 1u);
    EXPECT_EQ(store->saved[0].second, "personal");
    EXPECT_EQ(store->saved[0].first.start, 1761134400);
    EXPECT_EQ(store->saved[0].first.end, 1761138000);
    EXPECT_EQ(made["message"], "Event 'Dentist' created successfully");
    // The reply repeats the times as they were given, not reformatted.
    EXPECT_EQ(made["event"].dump(),
              R"({"calendar":"Personal","description":"","end_time":"20251022T150000",)"
              R"("location":"","start_time":"20251022T140000","summary":"Dentist"})");
    store->list.push_back({"work", "Work", std::nullopt, true});
    // A writable preferred calendar in the list is used, and an unknown uid falls back to the
    // default.
    call("calendar_create_event", args, "work");
    EXPECT_EQ(store->saved.back().second, "work");
    call("calendar_create_event", args, "gone");
    EXPECT_EQ(store->saved.back().second, "personal");
    // With no default and no preferred uid the call fails, even though Personal and Work in the
    // list are writable.
    store->fallback.reset();
    EXPECT_EQ(call("calendar_create_event", args)["error"],
              "No writable calendar found. Please add a writable calendar in the desktop's "
              "calendar settings.");
    EXPECT_EQ(
        call("calendar_create_event", R"({"summary":"x","start_time":"20251022T140000"})")["error"],
        "Missing required parameter: end_time");
}

}  // namespace
}  // namespace quorvel
