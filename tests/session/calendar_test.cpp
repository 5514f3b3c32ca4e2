// The calendar tools on the session's real Evolution Data Server.
#include <gtest/gtest.h>
#include <libecal/libecal.h>

#include "core/tools/calendar.h"
#include "core/tools/dispatch.h"
#include "platform/linux/eds_calendar_store.h"

namespace quorvel {
namespace {

class CalendarOnEds : public testing::Test {
  protected:
    static void SetUpTestSuite() { set_calendar_store(std::make_shared<EdsCalendarStore>()); }
    static void TearDownTestSuite() { set_calendar_store(nullptr); }

    nlohmann::json call(const std::string& name, const nlohmann::json& args,
                        std::optional<std::string> uid = std::nullopt) {
        testing::internal::CaptureStderr();
        auto m = execute_tool_call(ToolCall{"c", "function", {name, args.dump()}}, uid, true);
        log = testing::internal::GetCapturedStderr();
        return nlohmann::json::parse(*m.content);
    }
    std::string log;
};

TEST_F(CalendarOnEds, ListsTheSessionCalendars) {
    EXPECT_EQ(call("calendar_check_availability", nlohmann::json::object())["available"], true);
    auto listed = call("calendar_list_calendars", nlohmann::json::object());
    ASSERT_TRUE(listed.contains("calendars")) << listed.dump();
    bool personal = false, birthdays = false;
    for (const auto& c : listed["calendars"]) {
        if (c["uid"] == "system-calendar")
            personal = c["name"] == "Personal" && c["writable"] == true;
        if (c["uid"] == "birthdays") birthdays = c["writable"] == false;
    }
    EXPECT_TRUE(personal) << listed.dump();
    EXPECT_TRUE(birthdays) << listed.dump();
}

TEST_F(CalendarOnEds, CreatedEventsReadBackAndReadOnlyPreferencesFallBack) {
    auto made = call("calendar_create_event",
                     {{"summary", "Dentist"},
                      {"start_time", "2030-03-14T10:00:00Z"},
                      {"end_time", "2030-03-14T11:00:00Z"},
                      {"location", "Main St 1"},
                      {"description", "bring card"}},
                     "birthdays");
    ASSERT_EQ(made["success"], true) << made.dump();
    EXPECT_EQ(made["event"]["calendar"], "Personal");

    auto day =
        call("calendar_get_events", {{"date_start", "2030-03-14"}, {"date_end", "2030-03-14"}});
    ASSERT_EQ(day["count"], 1) << day.dump();
    const auto& e = day["events"][0];
    EXPECT_EQ(e["summary"], "Dentist");
    EXPECT_EQ(e["location"], "Main St 1");
    EXPECT_EQ(e["description"], "bring card");
    EXPECT_EQ(e["calendar"], "Personal");
    EXPECT_EQ(e["all_day"], false);
    EXPECT_EQ(day["date_range"].dump(), R"({"end":"2030-03-14","start":"2030-03-14"})");

    // End before start: the range becomes a day from the start.
    auto reversed = call("calendar_get_events",
                         {{"date_start", "2030-03-14 00:00"}, {"date_end", "2030-03-01"}});
    EXPECT_EQ(reversed["count"], 1);

    auto unknown = call("calendar_create_event",
                        {{"summary", "Elsewhere"},
                         {"start_time", "20300315T100000"},
                         {"end_time", "20300315T110000"}},
                        "no-such-calendar");
    EXPECT_EQ(unknown["event"]["calendar"], "Personal");
}

TEST_F(CalendarOnEds, ReadOnlyCalendarRefusesInsteadOfDroppingTheEvent) {
    EdsCalendarStore store;
    const Status saved = store.save({"Party", "", "", 1900000000, 1900003600}, "birthdays");
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), "the calendar is read-only");
}

TEST_F(CalendarOnEds, RecurringEventsAreExpanded) {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    ASSERT_NE(registry, nullptr);
    ESource* source = e_source_registry_ref_source(registry, "system-calendar");
    ASSERT_NE(source, nullptr);
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                static_cast<guint32>(-1), nullptr, &error);
    ASSERT_NE(client, nullptr);
    ICalComponent* comp = i_cal_component_new_from_string(
        "BEGIN:VEVENT\r\nUID:quorvel-recurring-test\r\nSUMMARY:Daily "
        "sync\r\nDTSTART:20310101T090000Z\r\n"
        "DTEND:20310101T093000Z\r\nRRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\n");
    ASSERT_NE(comp, nullptr);
    gchar* uid = nullptr;
    ASSERT_TRUE(e_cal_client_create_object_sync(E_CAL_CLIENT(client), comp,
                                                E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error))
        << (error ? error->message : "");
    g_free(uid);
    g_object_unref(comp);
    g_object_unref(client);
    g_object_unref(source);
    g_object_unref(registry);

    auto week =
        call("calendar_get_events", {{"date_start", "2030-12-31"}, {"date_end", "2031-01-07"}});
    int occurrences = 0;
    for (const auto& e : week["events"]) occurrences += e["summary"] == "Daily sync";
    EXPECT_EQ(occurrences, 3) << week.dump();
}

}  // namespace
}  // namespace quorvel
