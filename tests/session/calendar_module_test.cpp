// The calendar store the program loads as a module on first use, against the session's
// Evolution Data Server.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/calendar_module.h"
#include "support/missing_module.h"

namespace quorvel {
namespace {

TEST(CalendarModule, LoadsOnFirstUseFromTheFirstPathThatHasIt) {
    LazyCalendarStore store(
        {"/nonexistent/libquorvel-eds.so", "relative/libquorvel-eds.so", QUORVEL_EDS_MODULE});
    ASSERT_TRUE(store.access()) << store.access().error();
    auto calendars = store.calendars();
    ASSERT_TRUE(calendars) << calendars.error();
    EXPECT_TRUE(std::any_of(calendars->begin(), calendars->end(),
                            [](const CalendarInfo& c) { return c.name == "Personal"; }));
}

using test::MissingModule;

class CalendarModuleMissing : public testing::TestWithParam<MissingModule> {};

TEST_P(CalendarModuleMissing, EveryCallSaysWhyThereIsNoCalendar) {
    LazyCalendarStore store(GetParam().paths);
    const std::string expected = "The calendar service is not available: " + GetParam().reason;
    auto access = store.access();
    ASSERT_FALSE(access);
    EXPECT_NE(access.error().find(expected), std::string::npos) << access.error();
    auto calendars = store.calendars();
    ASSERT_FALSE(calendars);
    EXPECT_EQ(calendars.error(), access.error());
    EXPECT_FALSE(store.events(0, 86400));
    EXPECT_FALSE(store.save(NewCalendarEvent{}, ""));
    EXPECT_FALSE(store.default_calendar());
}

INSTANTIATE_TEST_SUITE_P(Table, CalendarModuleMissing,
                         testing::Values(MissingModule{"NoPathHasIt",
                                                       {"/nonexistent/libquorvel-eds.so"},
                                                       "libquorvel-eds.so not found"},
                                         MissingModule{"RelativePathsAreNotSearched",
                                                       {"libquorvel-eds.so"},
                                                       "libquorvel-eds.so not found"},
                                         MissingModule{
                                             "NotALibrary", {"/etc/hostname"}, "/etc/hostname"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
