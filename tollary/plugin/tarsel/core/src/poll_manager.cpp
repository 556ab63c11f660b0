#include "tarsel_core/poll_manager.hpp"

#include "tarsel_core/atom_id_resolver_response.hpp"
#include "tarsel_core/distribution_bundle_receiver.hpp"

#include "kerrow/protocols/http/request.hpp"

#include <map>
#include <utility>
#include <vector>

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

using subscription = std::pair<availability_entry_const_ptr, availability_entry_observer_ptr>;
// The running resolutions of a bundle: per (subscription, fetched entry),
// compared by object identity.
using resolve_operation_tracker = std::map<std::pair<subscription, availability_entry_ptr>, kerrow::disposable_ptr>;

kerrow::disposable_ptr no_poll() { return std::make_shared<kerrow::generic_disposable>(nullptr); }

} // namespace

class dramsey3_poll_manager::impl {
public:
    impl(publishingpoint_resolver_ptr resolver, kerrow::weak_task_serializer serializer,
         std::shared_ptr<kerrow::asyncore> loop, dramsey3_poll_manager& manager,
         std::shared_ptr<http::poller_interface> poller, bundle_reporter_factory reporters, kerrow::logger_ptr logger)
        : resolver_(std::move(resolver)), serializer_(std::move(serializer)), loop_(std::move(loop)),
          manager_(manager), poller_(std::move(poller)), reporters_(std::move(reporters)), logger_(std::move(logger)) {
        if (logger_->should_log(50)) logger_->stream(50) << "**** Instantiating poller object ****\n";
    }

    ~impl() {
        if (logger_->should_log(50)) logger_->stream(50) << "**** Destructing poller object ****\n";
        for (auto& [uri, poll] : polls_) poll->dispose();
    }

    void subscribe(availability_entry_observer_ptr const& observer, availability_entry_const_ptr const& entry,
                   std::string const& bundle_uri) {
        if (!polls_.count(bundle_uri)) polls_[bundle_uri] = start_polling(bundle_uri);
        if (logger_->should_log(80))
            logger_->stream(80) << "**** Scheduling request for availability entry " << "information for: "
                                << entry->edit_uri << " in: " << bundle_uri << "\n";
        if (!trackers_.count(bundle_uri)) trackers_[bundle_uri] = std::make_shared<resolve_operation_tracker>();
        subscribers_[bundle_uri][entry] = observer;
    }

    void unsubscribe(availability_entry_const_ptr const& entry, std::string const& bundle_uri) {
        auto& entries = subscribers_[bundle_uri];
        entries.erase(entry);
        if (entries.empty()) unsubscribe_bundle(bundle_uri);
    }

    void unsubscribe_bundle(std::string const& bundle_uri) {
        subscribers_.erase(bundle_uri);
        auto poll = polls_.find(bundle_uri);
        if (poll != polls_.end()) {
            auto handle = std::move(poll->second);
            polls_.erase(poll);
            handle->dispose();
        }
        trackers_.erase(bundle_uri);
    }

    void bundle_updated(std::string const& bundle_uri, distribution_bundle_ptr const& bundle) {
        auto watched = subscribers_.find(bundle_uri);
        auto tracker = trackers_.find(bundle_uri);
        if (watched == subscribers_.end() || tracker == trackers_.end() || !bundle) return;
        std::map<std::string, std::vector<availability_entry_ptr>> by_edit_uri;
        for (auto const& entry : *bundle) by_edit_uri[entry->edit_uri].push_back(entry);
        std::weak_ptr<resolve_operation_tracker> weak_tracker = tracker->second;
        for (auto const& [subscribed, observer] : watched->second) {
            auto group = by_edit_uri.find(subscribed->edit_uri);
            if (group == by_edit_uri.end()) continue;
            for (auto const& entry : group->second) {
                auto key = std::make_pair(subscription(subscribed, observer), entry);
                auto forget_bundle_resolution = [weak_tracker, key] {
                    if (auto t = weak_tracker.lock()) t->erase(key);
                };
                auto response = std::make_shared<dramsey3_availability_entry_resolver_response>(
                    observer, serializer_, forget_bundle_resolution);
                (*tracker->second)[key] = resolver_->resolve(entry, response);
            }
        }
    }

private:
    kerrow::disposable_ptr start_polling(std::string const& bundle_uri) {
        if (serializer_.expired()) return no_poll();
        http::request get;
        try {
            get = http::request::GET(kerrow::net::uri::parse(bundle_uri));
        } catch (kerrow::net::invalid_port_number_exception const& e) {
            if (logger_->should_log(20))
                logger_->stream(20) << "Invalid bundle URI. Bundle could not be polled. " << e.what() << "\n";
            return no_poll();
        }
        auto reporter = reporters_(bundle_uri, logger_);
        std::weak_ptr<dramsey3_poll_manager> manager = manager_.shared_from_this();
        auto receiver = std::make_shared<dramsey3_distribution_bundle_receiver>(serializer_, loop_, bundle_uri,
                                                                                manager, reporter, logger_);
        if (logger_->should_log(80)) logger_->stream(80) << "**** Sending request for distribution bundle ****\n";
        return poller_->schedule_for_polling(std::move(get), std::move(receiver));
    }

    std::map<std::string, std::map<availability_entry_const_ptr, availability_entry_observer_ptr>> subscribers_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<kerrow::asyncore> loop_;
    dramsey3_poll_manager& manager_;
    std::shared_ptr<http::poller_interface> poller_;
    bundle_reporter_factory reporters_;
    std::map<std::string, kerrow::disposable_ptr> polls_;
    kerrow::logger_ptr logger_;
    std::map<std::string, std::shared_ptr<resolve_operation_tracker>> trackers_;
};

dramsey3_poll_manager::dramsey3_poll_manager(publishingpoint_resolver_ptr resolver,
                                             kerrow::weak_task_serializer serializer,
                                             std::shared_ptr<kerrow::asyncore> loop,
                                             std::shared_ptr<http::poller_interface> poller,
                                             bundle_reporter_factory reporters, kerrow::logger_ptr logger)
    : impl_(std::make_shared<impl>(std::move(resolver), std::move(serializer), std::move(loop), *this,
                                   std::move(poller), std::move(reporters), std::move(logger))) {}

dramsey3_poll_manager::~dramsey3_poll_manager() = default;

void dramsey3_poll_manager::subscribe(availability_entry_observer_ptr observer, availability_entry_const_ptr entry,
                                      std::string const& bundle_uri) {
    impl_->subscribe(observer, entry, bundle_uri);
}

void dramsey3_poll_manager::unsubscribe(availability_entry_const_ptr entry, std::string const& bundle_uri) {
    impl_->unsubscribe(entry, bundle_uri);
}

void dramsey3_poll_manager::unsubscribe_bundle(std::string const& bundle_uri) { impl_->unsubscribe_bundle(bundle_uri); }

void dramsey3_poll_manager::bundle_updated(std::string const& bundle_uri, distribution_bundle_ptr bundle) {
    impl_->bundle_updated(bundle_uri, bundle);
}

} // namespace tollary::plugin::dramsey3
