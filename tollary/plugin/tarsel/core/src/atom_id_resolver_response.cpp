/*
 * Carries the outcome of an Atom id resolution to the availability observer by way of the task
 * serializer. Each outcome queues two tasks, first the observer call and then the tracker
 * callback. The tasks hold copies of what they need, so the response object may be gone when they
 * run.
 */
#include "tarsel_core/atom_id_resolver_response.hpp"

namespace tollary::plugin::dramsey3 {

namespace {
char const* const observer_task = "serialize availability_entry_observer::availability_updated";
char const* const tracker_task = "Tracker callback";
} // namespace

dramsey3_atom_id_resolver_response::~dramsey3_atom_id_resolver_response() = default;

dramsey3_availability_entry_resolver_response::dramsey3_availability_entry_resolver_response(
    availability_entry_observer_ptr observer, kerrow::weak_task_serializer serializer,
    std::function<void()> tracker_callback)
    : observer_(std::move(observer)), serializer_(std::move(serializer)),
      tracker_callback_(std::move(tracker_callback)) {}

void dramsey3_availability_entry_resolver_response::resolved(availability_entry_ptr entry) {
    auto serializer = serializer_.lock();
    // Without a serializer both tasks are dropped, so the tracker callback does not run either.
    if (!serializer) return;
    serializer->add_task(
        [observer = observer_, entry = std::move(entry)] { observer->availability_updated(entry); }, observer_task);
    // Queued after the observer's task, so that the tracker hears of the end once the observer has
    // been told. An empty callback is allowed.
    serializer->add_task([callback = tracker_callback_] { if (callback) callback(); }, tracker_task);
}

// Mirrors the successful case with the reason in place of the entry; the observer's task keeps the
// same name in both.
void dramsey3_availability_entry_resolver_response::resolve_failed(std::string const& reason) {
    auto serializer = serializer_.lock();
    if (!serializer) return;
    serializer->add_task([observer = observer_, reason] { observer->availability_failed(reason); }, observer_task);
    serializer->add_task([callback = tracker_callback_] { if (callback) callback(); }, tracker_task);
}

} // namespace tollary::plugin::dramsey3
