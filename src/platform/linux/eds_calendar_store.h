// The desktop's calendar store on Evolution Data Server (libecal).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/platform.h"

namespace quorvel {

/// Calendars of the EDS source registry. "Access" means the calendar service answers on the
/// session bus; it is probed with a short time-out before any blocking call, and every call to
/// the calendars themselves gives up after `timeout`. One instance is shared by the tools and
/// the Preferences window; calls are serialised.
class EdsCalendarStore final : public CalendarStore {
  public:
    explicit EdsCalendarStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~EdsCalendarStore() override;

    Status access() override;
    Result<std::vector<CalendarInfo>> calendars() override;
    std::optional<CalendarInfo> default_calendar() override;
    Result<std::vector<CalendarEvent>> events(int64_t start, int64_t end) override;
    Status save(const NewCalendarEvent& event, const std::string& calendar_uid) override;

  private:
    struct State;
    Status access_locked();
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
