#include "platform/linux/eds_calendar_store.h"

#include <fmt/format.h>
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>

#include <ctime>

#include "platform/linux/glib_handles.h"

namespace quorvel {
namespace {

constexpr const char* SOURCES_SERVICE = "org.gnome.evolution.dataserver.Sources5";

Error unavailable(std::string_view why) {
    return fail(fmt::format("The calendar service is not available: {}", why));
}

// Why a call given the deadline failed.
Error failure(const GErrorHolder& error, const Deadline& deadline) {
    if (deadline.expired())
        return fail(fmt::format("the calendar service did not answer within {} ms",
                                deadline.limit().count()));
    return fail(error.message());
}

// Seconds since 1970 of an iCalendar time; floating and date-only times are local.
int64_t to_seconds(ICalTime* t) {
    if (!t) return 0;
    ICalTimezone* zone = i_cal_time_get_timezone(t);
    if (zone && !i_cal_time_is_date(t))
        return static_cast<int64_t>(i_cal_time_as_timet_with_zone(t, zone));
    std::tm tm{};
    tm.tm_year = i_cal_time_get_year(t) - 1900;
    tm.tm_mon = i_cal_time_get_month(t) - 1;
    tm.tm_mday = i_cal_time_get_day(t);
    if (!i_cal_time_is_date(t)) {
        tm.tm_hour = i_cal_time_get_hour(t);
        tm.tm_min = i_cal_time_get_minute(t);
        tm.tm_sec = i_cal_time_get_second(t);
    }
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm));
}

std::string text_or_empty(const char* s) {
    return s ? s : "";
}

}  // namespace

struct EdsCalendarStore::State {
    GObjectPtr<ESourceRegistry> registry;
    std::map<std::string, GObjectPtr<ECalClient>> clients;  // by source uid, connected once
};

EdsCalendarStore::EdsCalendarStore(std::chrono::milliseconds timeout)
    : timeout_(timeout), state_(std::make_unique<State>()) {}

EdsCalendarStore::~EdsCalendarStore() = default;

Status EdsCalendarStore::access_locked() {
    if (state_->registry) return {};
    GErrorHolder error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) return unavailable(error.message());
    // A registry that never answers would block its constructor for 25 s (it ignores its
    // cancellable): ping it first, briefly (the ping also starts the service when the bus can).
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), SOURCES_SERVICE, "/org/gnome/evolution/dataserver/SourceManager",
        "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(timeout_.count()), nullptr, error.out());
    if (!reply) return unavailable(error.message());
    g_variant_unref(reply);
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, error.out());
    if (!registry) return unavailable(error.message());
    state_->registry.reset(registry);
    return {};
}

Status EdsCalendarStore::access() {
    std::lock_guard lock(mutex_);
    return access_locked();
}

namespace {

// The connected client of a calendar source (cached), or why there is none. The connection is
// bounded by the deadline: a calendar factory that never answers cannot hold the caller.
Result<ECalClient*> client_for(std::map<std::string, GObjectPtr<ECalClient>>& clients,
                               ESource* source, const Deadline& deadline) {
    const std::string uid = e_source_get_uid(source);
    if (auto it = clients.find(uid); it != clients.end()) return it->second.get();
    GErrorHolder error;
    // (guint32)-1: return once connected to the factory, without waiting for the backend to be
    // online.
    EClient* client =
        e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                  deadline.get(), error.out());
    if (!client) return failure(error, deadline);
    auto* cal = E_CAL_CLIENT(client);
    clients.emplace(uid, GObjectPtr<ECalClient>(cal));
    return cal;
}

std::vector<GObjectPtr<ESource>> calendar_sources(ESourceRegistry* registry) {
    std::vector<GObjectPtr<ESource>> out;
    GList* list = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* l = list; l; l = l->next)
        out.emplace_back(E_SOURCE(l->data));  // takes the list's references
    g_list_free(list);
    return out;
}

}  // namespace

Result<std::vector<CalendarInfo>> EdsCalendarStore::calendars() {
    std::lock_guard lock(mutex_);
    if (Status s = access_locked(); !s) return s;
    Deadline deadline(timeout_);
    std::vector<CalendarInfo> out;
    for (auto& source : calendar_sources(state_->registry.get())) {
        auto client = client_for(state_->clients, source.get(), deadline);
        const bool writable = client && !e_client_is_readonly(E_CLIENT(*client));
        out.push_back({e_source_get_uid(source.get()),
                       text_or_empty(e_source_get_display_name(source.get())), std::nullopt,
                       writable});
    }
    return out;
}

std::optional<CalendarInfo> EdsCalendarStore::default_calendar() {
    std::lock_guard lock(mutex_);
    if (!access_locked()) return std::nullopt;
    GObjectPtr<ESource> source(e_source_registry_ref_default_calendar(state_->registry.get()));
    if (!source) return std::nullopt;
    Deadline deadline(timeout_);
    auto client = client_for(state_->clients, source.get(), deadline);
    return CalendarInfo{e_source_get_uid(source.get()),
                        text_or_empty(e_source_get_display_name(source.get())), std::nullopt,
                        client && !e_client_is_readonly(E_CLIENT(*client))};
}

Result<std::vector<CalendarEvent>> EdsCalendarStore::events(int64_t start, int64_t end) {
    std::lock_guard lock(mutex_);
    if (Status s = access_locked(); !s) return s;
    Deadline deadline(timeout_);
    struct Collect {
        std::vector<CalendarEvent>* out;
        std::string calendar;
    };
    std::vector<CalendarEvent> out;
    for (auto& source : calendar_sources(state_->registry.get())) {
        auto client = client_for(state_->clients, source.get(), deadline);
        if (!client) continue;  // a calendar that cannot be opened has nothing to show
        Collect collect{&out, text_or_empty(e_source_get_display_name(source.get()))};
        e_cal_client_generate_instances_sync(
            *client, static_cast<time_t>(start), static_cast<time_t>(end), deadline.get(),
            [](ICalComponent* icomp, ICalTime* instance_start, ICalTime* instance_end,
               gpointer data, GCancellable*, GError**) -> gboolean {
                auto* c = static_cast<Collect*>(data);
                c->out->push_back({text_or_empty(i_cal_component_get_uid(icomp)),
                                   text_or_empty(i_cal_component_get_summary(icomp)),
                                   text_or_empty(i_cal_component_get_location(icomp)),
                                   text_or_empty(i_cal_component_get_description(icomp)),
                                   to_seconds(instance_start), to_seconds(instance_end),
                                   instance_start && i_cal_time_is_date(instance_start) != 0,
                                   c->calendar});
                return TRUE;
            },
            &collect);
    }
    return out;
}

Status EdsCalendarStore::save(const NewCalendarEvent& event, const std::string& calendar_uid) {
    std::lock_guard lock(mutex_);
    if (Status s = access_locked(); !s) return s;
    GObjectPtr<ESource> source(
        e_source_registry_ref_source(state_->registry.get(), calendar_uid.c_str()));
    if (!source) return fail(fmt::format("no calendar with uid {}", calendar_uid));
    Deadline deadline(timeout_);
    auto client = client_for(state_->clients, source.get(), deadline);
    if (!client) return client;
    // A read-only local calendar accepts an event and silently drops it: refuse it here.
    if (e_client_is_readonly(E_CLIENT(*client))) return fail("the calendar is read-only");

    GObjectPtr<ECalComponent> comp(e_cal_component_new());
    e_cal_component_set_new_vtype(comp.get(), E_CAL_COMPONENT_EVENT);
    ECalComponentText* summary = e_cal_component_text_new(event.summary.c_str(), nullptr);
    e_cal_component_set_summary(comp.get(), summary);
    e_cal_component_text_free(summary);
    ICalTimezone* utc = i_cal_timezone_get_utc_timezone();
    ECalComponentDateTime* dtstart = e_cal_component_datetime_new_take(
        i_cal_time_new_from_timet_with_zone(static_cast<time_t>(event.start), FALSE, utc),
        g_strdup("UTC"));
    e_cal_component_set_dtstart(comp.get(), dtstart);
    e_cal_component_datetime_free(dtstart);
    ECalComponentDateTime* dtend = e_cal_component_datetime_new_take(
        i_cal_time_new_from_timet_with_zone(static_cast<time_t>(event.end), FALSE, utc),
        g_strdup("UTC"));
    e_cal_component_set_dtend(comp.get(), dtend);
    e_cal_component_datetime_free(dtend);
    if (!event.location.empty()) e_cal_component_set_location(comp.get(), event.location.c_str());
    if (!event.description.empty()) {
        GSList* list =
            g_slist_prepend(nullptr, e_cal_component_text_new(event.description.c_str(), nullptr));
        e_cal_component_set_descriptions(comp.get(), list);
        g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(e_cal_component_text_free));
    }
    e_cal_component_commit_sequence(comp.get());
    GErrorHolder error;
    gchar* uid = nullptr;
    if (!e_cal_client_create_object_sync(*client, e_cal_component_get_icalcomponent(comp.get()),
                                         E_CAL_OPERATION_FLAG_NONE, &uid, deadline.get(),
                                         error.out()))
        return failure(error, deadline);
    g_free(uid);
    return {};
}

}  // namespace quorvel
