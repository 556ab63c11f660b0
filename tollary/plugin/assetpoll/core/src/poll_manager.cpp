/*
 * Keeps one shared slot per tracked resource and alternates what that slot does: a repeated poll,
 * then a delay, then the poll of the other state. schedule_polling opens the slot and starts in
 * the unknown state; the receivers' outcomes come back as tasks and call the transition methods,
 * which write the result onto the resource and start the delay before the next poll. The slot is
 * shared by the resource's tracker list and its endpoint's member table, so dropping it from both
 * ends the activity. The manager must be owned by a shared_ptr, since every callback reaches it
 * through weak_from_this.
 */
#include "assetpoll/poll_manager.hpp"

#include <algorithm>
#include <utility>

#include "assetpoll/receivers.hpp"

namespace tollary::plugin::assetpoll_detail {

namespace http = kerrow::protocols::http;

// Resources with equal keys share one learned method. Host "img" with port 8080 gives "img:8080"
// and with port 0 just "img", and these two learn separately.
std::string endpoint_key(kerrow::net::uri const& u) {
    return u.port != 0 ? u.host + ":" + std::to_string(u.port) : u.host;
}

// One poller per state, because the interval is set on the poller and not on a request. Members
// are initialized in declaration order, logger_ last, so both pollers have copied the logger
// before it is moved.
poll_manager::poll_manager(kerrow::task_serializer_ptr serializer, poll_configuration const& configuration,
                           kerrow::logger_ptr logger)
    : serializer_(std::move(serializer)), unknown_interval_(configuration.unknown_interval),
      available_interval_(configuration.available_interval),
      unknown_poller_(std::make_shared<http::poller>(configuration.io_serializer, configuration.client, logger)),
      available_poller_(std::make_shared<http::poller>(configuration.io_serializer, configuration.client, logger)),
      logger_(std::move(logger)) {
    unknown_poller_->set_host_polling_interval(unknown_interval_);
    available_poller_->set_host_polling_interval(available_interval_);
}

// The polls end with their slots, before the pollers go.
poll_manager::~poll_manager() {
    // Both maps hold the slots, so the activities end when the second one is cleared. The weak
    // references no longer lock by now: a tracker handle disposed from here on does not touch its
    // stored iterators.
    endpoints_.clear();
    resources_.clear();
}

bool poll_manager::logs(int level) const { return logger_ && logger_->should_log(level); }

void poll_manager::log(int level, std::string const& text) const {
    if (logs(level)) logger_->write(level, text);
}

kerrow::disposable_ptr poll_manager::schedule_polling(resource_ptr resource, std::shared_ptr<bool const> ended) {
    if (logs(85)) log(85, "Schedule polling for " + resource->get_uri().string() + "\n");
    auto found = resources_.find(resource);
    if (found == resources_.end()) {
        auto const slot = std::make_shared<polling_slot>();
        // Enters the slot in the endpoint's table, through which switch_to_get reaches it. An
        // endpoint already switched makes the first request a GET.
        endpoint_add(resource, slot);
        http::request const request = make_request(resource);
        do_unknown_polling(slot, resource, request);
        found = resources_.emplace(resource, tracker_list{{slot, std::move(ended)}}).first;
    } else {
        tracker_list& trackers = found->second;
        slot_ptr const slot = trackers.front().slot;
        // Trackers are added at the back: a live one is found there at
        // once but after the end of the owner of the last ones.
        bool const all_ending =
            std::all_of(trackers.rbegin(), trackers.rend(), [](tracker const& t) { return t.ending(); });
        // The same slot is used again, so its old activity is replaced and the ending trackers'
        // removal does not stop the new poll: with two ending and one added the list shrinks from
        // 3 to 1 and the slot stays.
        if (all_ending) do_unknown_polling(slot, resource, make_request(resource));
        trackers.push_back({slot, std::move(ended)});
    }
    // Map and list iterators stay valid while other elements come and go, and the map entry lasts
    // until its last tracker is removed, so the handle finds its own tracker without a search.
    auto const tracker = std::prev(found->second.end());
    std::weak_ptr<poll_manager> const self = weak_from_this();
    return std::make_shared<kerrow::generic_disposable>([self, found, tracker] {
        if (auto m = self.lock()) m->remove_tracker(found, tracker);
    });
}

void poll_manager::remove_tracker(std::map<resource_ptr, tracker_list>::iterator resource,
                                  tracker_list::iterator tracker) {
    resource->second.erase(tracker);
    if (logs(85)) log(85, "Remove tracker from resource " + resource->first->get_uri().string() + "\n");
    if (!resource->second.empty()) return;
    if (logs(85)) log(85, "Remove resource " + resource->first->get_uri().string() + " from polling_resource \n");
    resource_ptr const r = resource->first;
    // The last tracker's reference to the slot went above; this drops the table's, and with it the
    // running poll or pending delay ends.
    endpoint_remove(r);
    resources_.erase(resource);
}

void poll_manager::endpoint_add(resource_ptr const& resource, slot_ptr const& slot) {
    std::string const key = endpoint_key(resource->get_uri());
    // A new key creates a record that starts with HEAD; an existing record keeps the method it has
    // learned.
    endpoints_[key].members[resource] = slot;
    if (logs(85)) log(85, "Add resource " + resource->get_uri().string() + " to " + key + "\n");
}

void poll_manager::endpoint_remove(resource_ptr const& resource) {
    std::string const key = endpoint_key(resource->get_uri());
    auto const record = endpoints_.find(key);
    if (record == endpoints_.end()) return;
    record->second.members.erase(resource);
    if (logs(85)) log(85, "Remove resource " + resource->get_uri().string() + " from " + key + "\n");
    if (!record->second.members.empty()) return;
    if (logs(85)) log(85, "Remove endpoint " + key + "\n");
    // The learned method goes with the record: the next resource of this endpoint starts with HEAD
    // again.
    endpoints_.erase(record);
}

// The range asks for the first byte alone. A server that honours it answers 206, one that ignores
// it 200, and both count as available.
http::request poll_manager::make_request(resource_ptr const& resource) const {
    auto const record = endpoints_.find(endpoint_key(resource->get_uri()));
    if (record != endpoints_.end() && record->second.method == "GET")
        return http::request::GET(resource->get_uri(), {{"Range", "bytes=0-0"}});
    return http::request::HEAD(resource->get_uri());
}

std::string poll_manager::endpoint_method(std::string const& key) const {
    auto const record = endpoints_.find(key);
    return record == endpoints_.end() ? std::string() : record->second.method;
}

void poll_manager::switch_to_get(resource_ptr const& resource) {
    auto const record = endpoints_.find(endpoint_key(resource->get_uri()));
    if (record == endpoints_.end()) return;
    record->second.method = "GET";
    // One refusal speaks for the whole endpoint: with three members, all three have their activity
    // replaced by a delay and then poll with GET.
    for (auto const& [member, slot] : record->second.members) {
        http::request const get = http::request::GET(member->get_uri(), {{"Range", "bytes=0-0"}});
        resource_ptr const r = member;
        delay(slot, "delay before first unknown polling after switch from HEAD", unknown_interval_,
              [r, get](poll_manager& m, slot_ptr const& s) { m.do_unknown_polling(s, r, get); });
    }
}

void poll_manager::delay(slot_ptr const& slot, std::string const& name, kerrow::timedelta span,
                         std::function<void(poll_manager&, slot_ptr const&)> then) {
    std::weak_ptr<poll_manager> const self = weak_from_this();
    weak_slot const weak = slot;
    kerrow::task_handle const handle = serializer_->add_cancelable_task(
        [self, weak, then] {
            // Both locks are held while `then` runs, so it may replace the slot's activity without
            // the slot going away under it.
            auto m = self.lock();
            auto s = weak.lock();
            if (m && s) then(*m, s);
        },
        name, span);
    // Ends the poll or delay that was active, so the transitions need not stop the old poll
    // themselves.
    slot->set(std::make_shared<kerrow::generic_disposable>([handle] { handle.cancel(); }));
}

void poll_manager::do_unknown_polling(slot_ptr const& slot, resource_ptr const& resource,
                                      http::request const& request) {
    if (logs(85)) log(85, "Do unknown polling for " + request.method + ", " + resource->get_uri().string() + "\n");
    std::weak_ptr<poll_manager> const self = weak_from_this();
    weak_slot const weak = slot;
    // Only a request sent as HEAD may lead to the switch, hence the flag taken from its method.
    auto inner = std::make_shared<unknown_receiver>(
        serializer_, request.method == "HEAD",
        [self, weak, resource, request] {
            if (auto m = self.lock()) m->became_available(weak, resource, request);
        },
        [self, resource](std::string const& reason) {
            if (auto m = self.lock()) m->unknown_failure(resource, reason);
        },
        [self, resource] {
            if (auto m = self.lock()) m->head_refused(resource);
        });
    auto wrapper = std::make_shared<log_receiver_wrapper>(inner, "unknown", resource->get_uri(), logger_);
    // The new poll is scheduled first; set then disposes the previous activity.
    slot->set(unknown_poller_->schedule_for_polling(request, wrapper));
}

void poll_manager::do_available_polling(slot_ptr const& slot, resource_ptr const& resource,
                                        http::request const& request) {
    if (logs(85)) log(85, "Do available polling for " + request.method + ", " + resource->get_uri().string() + "\n");
    std::weak_ptr<poll_manager> const self = weak_from_this();
    weak_slot const weak = slot;
    auto inner = std::make_shared<available_receiver>(
        serializer_, [self, weak, resource, request](std::string const& reason) {
            if (auto m = self.lock()) m->became_unavailable(weak, resource, request, reason);
        });
    auto wrapper = std::make_shared<log_receiver_wrapper>(inner, "available", resource->get_uri(), logger_);
    slot->set(available_poller_->schedule_for_polling(request, wrapper));
}

void poll_manager::became_available(weak_slot const& slot, resource_ptr const& resource,
                                    http::request const& request) {
    log(50, "An HTTP resource at " + resource->get_uri().string() + " has become available.\n");
    resource->set_availability(true);
    resource->clear_errors();
    // Without a slot the last tracker has gone, and no further polling starts. The request is
    // passed on, so the available polls use the method that has just worked.
    if (auto s = slot.lock())
        delay(s, "delay before first available polling", available_interval_,
              [resource, request](poll_manager& m, slot_ptr const& live) {
                  m.do_available_polling(live, resource, request);
              });
}

// Leaves the slot alone: the unknown poll goes on, and a later success clears this error.
void poll_manager::unknown_failure(resource_ptr const& resource, std::string const& reason) {
    resource->set_error(reason);
}

void poll_manager::head_refused(resource_ptr const& resource) {
    log(50, "The HTTP server of " + resource->get_uri().string() + " does not support HEAD method. " +
                "Use GET method instead.\n");
    switch_to_get(resource);
}

void poll_manager::became_unavailable(weak_slot const& slot, resource_ptr const& resource,
                                      http::request const& request, std::string const& reason) {
    log(30, "An HTTP resource at " + resource->get_uri().string() + " has become unavailable. " + "Reason: " +
                reason + ".\n");
    resource->set_availability(false);
    resource->set_error(reason);
    // Back to the unknown state with the same request; the delay's start ends the available poll.
    if (auto s = slot.lock())
        delay(s, "delay before first unknown polling", unknown_interval_,
              [resource, request](poll_manager& m, slot_ptr const& live) {
                  m.do_unknown_polling(live, resource, request);
              });
}

} // namespace tollary::plugin::assetpoll_detail
