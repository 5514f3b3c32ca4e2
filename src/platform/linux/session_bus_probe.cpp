#include "platform/linux/session_bus_probe.h"

#include "platform/linux/glib_handles.h"

namespace quorvel {

struct SessionBusProbe::Attempt {
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    // Held until the probe ends, so that the keyring and notifications reuse the connection
    // (GLib keeps its shared connection only while someone holds it).
    GObjectPtr<GDBusConnection> bus;
};

SessionBusProbe::SessionBusProbe() : attempt_(std::make_shared<Attempt>()) {
    std::promise<Bus> promise;
    answer_ = promise.get_future();
    thread_ = std::thread([attempt = attempt_, promise = std::move(promise)]() mutable {
        GErrorHolder error;
        attempt->bus.reset(
            g_bus_get_sync(G_BUS_TYPE_SESSION, attempt->cancellable.get(), error.out()));
        promise.set_value(attempt->bus                                             ? Bus::Answers
                          : g_cancellable_is_cancelled(attempt->cancellable.get()) ? Bus::Silent
                                                                                   : Bus::Missing);
    });
}

SessionBusProbe::~SessionBusProbe() {
    g_cancellable_cancel(attempt_->cancellable.get());
    thread_.join();
}

SessionBusProbe::Bus SessionBusProbe::verdict(std::chrono::milliseconds limit) {
    if (verdict_) return *verdict_;
    if (answer_.wait_for(limit) == std::future_status::ready) {
        verdict_ = answer_.get();
    } else {
        g_cancellable_cancel(attempt_->cancellable.get());
        verdict_ = Bus::Silent;
    }
    return *verdict_;
}

}  // namespace quorvel
