// The calendar module's entry point: the program loads this library when the calendar is first
// used (see calendar_module.h).
#include "platform/linux/calendar_module.h"
#include "platform/linux/eds_calendar_store.h"

extern "C" __attribute__((visibility("default"))) quorvel::CalendarStore*
quorvel_new_eds_calendar_store(int timeout_ms) {
    return new quorvel::EdsCalendarStore(std::chrono::milliseconds(timeout_ms));
}
