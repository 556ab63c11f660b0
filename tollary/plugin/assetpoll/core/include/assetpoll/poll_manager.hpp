#pragma once

// One running poll for every HTTP resource that at least one tracker asks
// for. Each resource moves between the states unknown and available and
// its outcome is written onto the resource (availability, error text);
// per endpoint (host and port) the manager learns whether the server
// answers HEAD, else polls its resources with a one-byte GET.
//
// Everything here runs on the engine thread: schedule_polling and tracker
// removal are called by the entry listener, the transitions and delays
// run as tasks on the main serializer. Callbacks hold weak references to
// the manager and to the resource's slot, so late ones do nothing.

#include <list>
#include <map>
#include <memory>
#include <string>

#include "cuecard/resources.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "kerrow/protocols/http/poller.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "kerrow/time/time.hpp"

namespace tollary::plugin::assetpoll_detail {

struct poll_configuration {
    kerrow::weak_task_serializer io_serializer;
    std::shared_ptr<kerrow::protocols::http::client_interface> client;
    kerrow::timedelta unknown_interval;
    kerrow::timedelta available_interval;
};

// "host" or "host:port" (port not 0).
std::string endpoint_key(kerrow::net::uri const& u);

class poll_manager : public std::enable_shared_from_this<poll_manager> {
public:
    poll_manager(kerrow::task_serializer_ptr serializer, poll_configuration const& configuration,
                 kerrow::logger_ptr logger);
    ~poll_manager();
    poll_manager(poll_manager const&) = delete;
    poll_manager& operator=(poll_manager const&) = delete;

    // One more tracker of the resource; disposing the handle removes it.
    // Polling runs while a resource has a tracker. `ended`, when given, is
    // the owner's mark that its trackers are ending (a playlist whose
    // trackers end in pieces): a tracker added while every other one of its
    // resource is so marked polls it afresh, as if they had gone already.
    kerrow::disposable_ptr schedule_polling(std::shared_ptr<cuecard::http_resource> resource,
                                            std::shared_ptr<bool const> ended = nullptr);

    // For the tests: the method an endpoint is polled with ("" when the
    // manager knows no such endpoint) and the number of tracked resources.
    std::string endpoint_method(std::string const& key) const;
    std::size_t tracked_resources() const { return resources_.size(); }

private:
    using resource_ptr = std::shared_ptr<cuecard::http_resource>;
    // What one tracked resource is doing: a running poll or a pending
    // delay. Replacing it ends the previous activity.
    struct polling_slot {
        std::unique_ptr<kerrow::scoped_dispose> activity;
        void set(kerrow::disposable_ptr d) {
            auto previous = std::move(activity);
            activity = std::make_unique<kerrow::scoped_dispose>(std::move(d));
        }
    };
    using slot_ptr = std::shared_ptr<polling_slot>;
    using weak_slot = std::weak_ptr<polling_slot>;
    // Every tracker of a resource shares its one slot.
    struct tracker {
        slot_ptr slot;
        std::shared_ptr<bool const> ended;
        bool ending() const { return ended && *ended; }
    };
    using tracker_list = std::list<tracker>;
    struct endpoint_record {
        std::string method = "HEAD";
        std::map<resource_ptr, slot_ptr> members;
    };

    void remove_tracker(std::map<resource_ptr, tracker_list>::iterator resource, tracker_list::iterator tracker);

    void endpoint_add(resource_ptr const& resource, slot_ptr const& slot);
    void endpoint_remove(resource_ptr const& resource);
    kerrow::protocols::http::request make_request(resource_ptr const& resource) const;
    void switch_to_get(resource_ptr const& resource);

    void do_unknown_polling(slot_ptr const& slot, resource_ptr const& resource,
                            kerrow::protocols::http::request const& request);
    void do_available_polling(slot_ptr const& slot, resource_ptr const& resource,
                              kerrow::protocols::http::request const& request);
    // A cancelable delay, after which `then` runs when manager and slot
    // still exist; it becomes the slot's activity.
    void delay(slot_ptr const& slot, std::string const& name, kerrow::timedelta span,
               std::function<void(poll_manager&, slot_ptr const&)> then);

    void became_available(weak_slot const& slot, resource_ptr const& resource,
                          kerrow::protocols::http::request const& request);
    void unknown_failure(resource_ptr const& resource, std::string const& reason);
    void head_refused(resource_ptr const& resource);
    void became_unavailable(weak_slot const& slot, resource_ptr const& resource,
                            kerrow::protocols::http::request const& request, std::string const& reason);

    // Whether a line of `level` is written: the texts made once per
    // resource are made only then.
    bool logs(int level) const;
    void log(int level, std::string const& text) const;

    kerrow::task_serializer_ptr serializer_;
    kerrow::timedelta unknown_interval_, available_interval_;
    std::shared_ptr<kerrow::protocols::http::poller> unknown_poller_, available_poller_;
    kerrow::logger_ptr logger_;
    std::map<resource_ptr, tracker_list> resources_;
    std::map<std::string, endpoint_record> endpoints_;
};

} // namespace tollary::plugin::assetpoll_detail
