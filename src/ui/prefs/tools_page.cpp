/*
 * Builds the Tools preferences page: a single column of check boxes, a calendar combo box and a
 * link button that launches the desktop's account settings through the injected opener. The page
 * holds two kinds of state. The check boxes mirror the settings directly. The calendar choice
 * depends on a list that comes later: `load` remembers the stored calendar uid, `showCalendars`
 * fills the combo and selects that uid, and `store` writes the uid back only once a list has been
 * shown. Calling `showCalendars` before `load` leaves the first calendar selected, because the uid
 * is looked up only when the list arrives.
 */
#include "ui/prefs/tools_page.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "ui/prefs/page_parts.h"
#include "ui/toolkit/theme.h"

namespace quorvel::ui {
using namespace prefs_detail;

namespace {

// Underlined text in the palette's link colour that acts as a button.
class LinkButton final : public QAbstractButton {
  public:
    // Strong focus makes the link reachable with Tab, and `paintEvent` then draws the focus frame.
    LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        QFont font = systemFont(12);
        font.setUnderline(true);
        setFont(font);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

  protected:
    // The palette's link colour, unless a dark palette left it too dark to read (many keep
    // the default pure blue).
    QColor linkColour() const {
        const QColor link = palette().color(QPalette::Link);
        // Light palettes always use their own link colour. Dark ones keep it only if its contrast
        // with the window colour is at least 4.5.
        if (!isDark(palette()) || contrastRatio(link, palette().color(QPalette::Window)) >= 4.5)
            return link;
        return colorRgba(0.45, 0.7, 1.0);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(linkColour());
        // These are the bounds of the text itself, not of the whole widget, so the focus frame
        // hugs the text and is widened by 2 px on each side.
        const QRect textRect =
            fontMetrics().boundingRect(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
        if (hasFocus()) {
            QStyleOptionFocusRect option;
            option.initFrom(this);
            option.rect = textRect.adjusted(-2, 0, 2, 0);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        }
    }
};

// Each box gets an object name and a fixed 24 px height, which matches the calendar row's label
// and combo.
QCheckBox* checkBox(const QString& text, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setFont(systemFont(13));
    box->setFixedHeight(24);
    return box;
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, 14, true, parent);
    label->setFixedHeight(24);
    return label;
}

// `widget` moved right by `indent` pixels.
QLayout* indented(QWidget* widget, int indent) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(indent, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(widget);
    return row;
}

// This placeholder has no entry in `calendars_`, so `store` treats it as "no calendar" and clears
// the uid.
const QString NO_CALENDARS = QStringLiteral("(No calendars available)");

}  // namespace

ToolsPage::ToolsPage(UrlOpener& opener, QWidget* parent) : QWidget(parent), opener_(opener) {
    setFont(systemFont(13));

    ui_.calendarEnabled = checkBox("Enable calendar tools", "calendarEnabled", this);

    auto* calendarLabel = plainLabel("Default Calendar:", 13, false, this);
    calendarLabel->setFixedSize(120, 24);
    ui_.defaultCalendar = new QComboBox(this);
    ui_.defaultCalendar->setObjectName("defaultCalendar");
    ui_.defaultCalendar->setFixedSize(308, 24);
    nameAfterLabel(ui_.defaultCalendar, calendarLabel);
    // The list comes from the calendar service a moment after the window opens.
    ui_.defaultCalendar->addItem("Loading calendars...");
    // The combo stays disabled until `showCalendars`; the "Loading" item likewise has no entry in
    // `calendars_`.
    ui_.defaultCalendar->setEnabled(false);
    auto* calendarRow = new QHBoxLayout;
    calendarRow->setSpacing(0);
    calendarRow->addWidget(calendarLabel);
    calendarRow->addWidget(ui_.defaultCalendar);
    calendarRow->addStretch();

    ui_.calendarSettings = new LinkButton("Open Online Accounts Settings...", this);
    ui_.calendarSettings->setObjectName("calendarSettings");
    ui_.calendarSettings->setFixedSize(250, 24);
    // The lambda uses `opener_`, a reference, so the opener must outlive every click on this page.
    connect(ui_.calendarSettings, &QAbstractButton::clicked, this, [this] {
        opener_.start_program({"gnome-control-center", "online-accounts"});
    });

    ui_.httpEnabled = checkBox("Enable http_get tool", "httpEnabled", this);
    ui_.httpRestrict = checkBox("Restrict to public IPs only (recommended)", "httpRestrict", this);
    ui_.emailEnabled = checkBox("Enable email composition tool", "emailEnabled", this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addWidget(sectionTitle("Calendar Integration", this));
    column->addSpacing(8);
    column->addWidget(ui_.calendarEnabled);
    column->addSpacing(12);
    column->addLayout(calendarRow);
    column->addSpacing(12);
    column->addWidget(ui_.calendarSettings);
    column->addSpacing(26);
    column->addWidget(sectionTitle("HTTP / Web Access", this));
    column->addSpacing(8);
    column->addWidget(ui_.httpEnabled);
    column->addSpacing(4);
    // The hint sits 16 px further in than the restrict box it describes.
    column->addLayout(indented(ui_.httpRestrict, 20));
    column->addSpacing(2);
    column->addLayout(indented(hintLabel("Blocks local/private IPv4 and IPv6 addresses "
                                         "(192.168.x.x, 10.x.x.x, fe80::, etc.)",
                                         this),
                               36));
    column->addSpacing(26);
    column->addWidget(sectionTitle("Mail Integration", this));
    column->addSpacing(8);
    column->addWidget(ui_.emailEnabled);
    column->addSpacing(2);
    column->addLayout(
        indented(hintLabel("Opens your default mail client to compose emails", this), 20));
    column->addStretch();
}

void ToolsPage::load(const AppSettings& settings) {
    const BuiltInToolsSettings& tools = settings.built_in_tools;
    ui_.calendarEnabled->setChecked(tools.calendar_enabled);
    ui_.httpEnabled->setChecked(tools.http_enabled);
    ui_.httpRestrict->setChecked(tools.http_restrict_to_public_ips);
    ui_.emailEnabled->setChecked(tools.email_enabled);
    // This uid is read only by `showCalendars` to choose the selection; `store` never writes it
    // back itself.
    storedCalendarUid_ = tools.default_calendar_uid;
}

void ToolsPage::showCalendars(std::vector<CalendarInfo> calendars) {
    calendars_ = std::move(calendars);
    calendarsListed_ = true;
    // Clearing drops the "Loading" item and any earlier list, so a later call replaces the choices
    // entirely.
    ui_.defaultCalendar->clear();
    if (calendars_.empty()) ui_.defaultCalendar->addItem(NO_CALENDARS);
    for (const CalendarInfo& calendar : calendars_)
        ui_.defaultCalendar->addItem(QString::fromStdString(calendar.name));
    // No match (or none stored) leaves the first item shown, and Save then stores it.
    for (size_t i = 0; storedCalendarUid_ && i < calendars_.size(); ++i)
        if (calendars_[i].uid == *storedCalendarUid_) {
            ui_.defaultCalendar->setCurrentIndex(static_cast<int>(i));
            break;
        }
    // The combo is enabled even for an empty list, then showing only the "(No calendars
    // available)" item.
    ui_.defaultCalendar->setEnabled(true);
}

void ToolsPage::store(AppSettings& settings) const {
    BuiltInToolsSettings& tools = settings.built_in_tools;
    tools.calendar_enabled = ui_.calendarEnabled->isChecked();
    tools.http_enabled = ui_.httpEnabled->isChecked();
    tools.http_restrict_to_public_ips = ui_.httpRestrict->isChecked();
    tools.email_enabled = ui_.emailEnabled->isChecked();
    // Until a list has been shown, the combo holds only the "Loading" item, and the setting's uid
    // is kept unchanged.
    if (!calendarsListed_) return;
    const int i = ui_.defaultCalendar->currentIndex();
    // When the list was empty, index 0 is the placeholder and 0 < 0 fails, so the uid is reset. An
    // index of -1 for an empty combo is reset the same way.
    if (i >= 0 && static_cast<size_t>(i) < calendars_.size())
        tools.default_calendar_uid = calendars_[static_cast<size_t>(i)].uid;
    else
        tools.default_calendar_uid.reset();
}

}  // namespace quorvel::ui
