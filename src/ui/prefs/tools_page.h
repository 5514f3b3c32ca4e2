// The "Tools" tab of the Preferences window: the calendar, web access and mail switches, and
// the preferred calendar chosen from the calendar service's list.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/state/app_state.h"

class QCheckBox;
class QComboBox;
class QAbstractButton;

namespace quorvel::ui {

class ToolsPage : public QWidget {
  public:
    /// `opener` starts the desktop's calendar accounts settings; it must outlive the page.
    explicit ToolsPage(UrlOpener& opener, QWidget* parent = nullptr);

    /// Shows the switches of `settings` and remembers its preferred calendar until the
    /// calendar list arrives.
    void load(const AppSettings& settings);

    /// Fills the calendar choice with the listed calendars, in their order, selecting the
    /// remembered one; "(No calendars available)" when the list is empty.
    void showCalendars(std::vector<CalendarInfo> calendars);

    /// Writes the switches and the preferred calendar into `settings`. Before the calendar
    /// list has arrived the preferred calendar is left as it is.
    void store(AppSettings& settings) const;

  private:
    UrlOpener& opener_;
    std::vector<CalendarInfo> calendars_;
    std::optional<std::string> storedCalendarUid_;
    bool calendarsListed_ = false;
    struct {
        QCheckBox* calendarEnabled = nullptr;
        QComboBox* defaultCalendar = nullptr;
        QAbstractButton* calendarSettings = nullptr;
        QCheckBox* httpEnabled = nullptr;
        QCheckBox* httpRestrict = nullptr;
        QCheckBox* emailEnabled = nullptr;
    } ui_;
};

}  // namespace quorvel::ui
