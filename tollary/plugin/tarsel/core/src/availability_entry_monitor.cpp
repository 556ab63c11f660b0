#include "tarsel_core/availability_entry_monitor.hpp"

#include "tarsel_core/atom_id_resolver_response.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/protocols/http/receiver.hpp"

#include <map>

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

// The running resolution of each version of the entry, by object.
using resolve_operation_tracker = std::map<availability_entry_ptr, kerrow::disposable_ptr>;

class dramsey3_availability_entry_receiver : public http::http_receiver_interface,
                                             public std::enable_shared_from_this<dramsey3_availability_entry_receiver> {
public:
    dramsey3_availability_entry_receiver(availability_entry_observer_ptr observer, publishingpoint_resolver_ptr resolver,
                                         kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
                                         kerrow::logger_ptr logger)
        : observer_(std::move(observer)), resolver_(std::move(resolver)), serializer_(std::move(serializer)),
          loop_(std::move(loop)), tracker_(std::make_shared<resolve_operation_tracker>()), logger_(std::move(logger)) {}

    void on_response(http::response const& r) override {
        if (r.status_code != "200") {
            std::string const text = "The expected response status is 200. Received " + r.status_code + ".";
            if (logger_->should_log(95)) logger_->stream(95) << text << "\n";
            on_error(text);
            return;
        }
        try {
            std::shared_ptr<kerrow::asyncore> loop(loop_);
            std::weak_ptr<dramsey3_availability_entry_receiver> self = shared_from_this();
            kerrow::run_in_thread_pool<availability_entry_ptr>(
                loop, [body = r.body, logger = logger_] { return parse_availability_entry(body, logger); },
                [self](availability_entry_ptr entry) { entry_parsed(self, std::move(entry)); }, "");
        } catch (std::bad_weak_ptr const& e) {
            if (logger_->should_log(95)) logger_->stream(95) << "Could not parse availability entry. " << e.what() << "\n";
        }
    }

    void on_error(std::string const& message) override { observer_->availability_failed(message); }

private:
    // On the event loop's thread.
    static void entry_parsed(std::weak_ptr<dramsey3_availability_entry_receiver> const& weak,
                             availability_entry_ptr entry) {
        auto self = weak.lock();
        if (!self) return;
        std::weak_ptr<resolve_operation_tracker> tracker = self->tracker_;
        auto callback = [tracker, entry] {
            if (auto t = tracker.lock()) t->erase(entry);
        };
        auto response = std::make_shared<dramsey3_availability_entry_resolver_response>(self->observer_,
                                                                                        self->serializer_, callback);
        (*self->tracker_)[entry] = self->resolver_->resolve(entry, response);
    }

    availability_entry_observer_ptr observer_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    // Its resolutions are let go undisposed with the receiver: they finish.
    std::shared_ptr<resolve_operation_tracker> tracker_;
    kerrow::logger_ptr logger_;
};

} // namespace

class dramsey3_availability_entry_monitor::impl {
public:
    impl(std::shared_ptr<kerrow::atom::atom_document_monitor> monitor, publishingpoint_resolver_ptr resolver,
         kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
        : monitor_(std::move(monitor)), resolver_(std::move(resolver)), serializer_(std::move(serializer)),
          loop_(std::move(loop)), logger_(std::move(logger)) {}

    ~impl() {
        for (auto& [bundle, handles] : subscriptions_)
            for (auto& [edit, handle] : handles) handle->dispose();
    }

    void subscribe(availability_entry_observer_ptr const& observer, availability_entry_const_ptr const& entry,
                   std::string const& bundle_uri) {
        if (entry->asset_uri.empty()) {
            observer->availability_failed("Could not monitor availability entry. No asset uri.");
            return;
        }
        auto& handles = subscriptions_[bundle_uri];
        if (handles.count(entry->edit_uri)) {
            if (logger_->should_log(20))
                logger_->stream(20) << "Could not subscribe for availability entry. " << "Edit uri: " << entry->edit_uri
                                    << " " << "already exists for bundle uri: " << bundle_uri << "\n";
            observer->availability_failed("Could not monitor availability entry. Availability entry already exists.");
            return;
        }
        auto receiver =
            std::make_shared<dramsey3_availability_entry_receiver>(observer, resolver_, serializer_, loop_, logger_);
        auto const self_uri = kerrow::net::uri::parse(entry->self_uri);
        auto const monitor_uri = kerrow::net::uri::parse(entry->monitor_uri);
        handles[entry->edit_uri] = monitor_->subscribe_for_document(monitor_uri, entry->id, self_uri, receiver);
    }

    void unsubscribe(availability_entry_const_ptr const& entry, std::string const& bundle_uri) {
        auto bundle = subscriptions_.find(bundle_uri);
        if (bundle == subscriptions_.end()) {
            if (logger_->should_log(20))
                logger_->stream(20) << "Cannot unsubscribe for availability entry. "
                                    << "No subscription for bundle uri: " << bundle_uri << "\n";
            return;
        }
        auto it = bundle->second.find(entry->edit_uri);
        if (it == bundle->second.end()) {
            if (logger_->should_log(20))
                logger_->stream(20) << "Cannot unsubscribe for availability entry edit_uri: " << entry->edit_uri
                                    << " For bundle uri: " << bundle_uri << "\n";
            return;
        }
        auto handle = std::move(it->second);
        bundle->second.erase(it);
        handle->dispose();
        if (bundle->second.empty()) unsubscribe_bundle(bundle_uri);
    }

    void unsubscribe_bundle(std::string const& bundle_uri) {
        auto bundle = subscriptions_.find(bundle_uri);
        if (bundle == subscriptions_.end()) return;
        auto handles = std::move(bundle->second);
        subscriptions_.erase(bundle);
        for (auto& [edit, handle] : handles) handle->dispose();
    }

private:
    std::shared_ptr<kerrow::atom::atom_document_monitor> monitor_;
    std::map<std::string, std::map<std::string, kerrow::disposable_ptr>> subscriptions_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    kerrow::logger_ptr logger_;
};

dramsey3_availability_entry_monitor::dramsey3_availability_entry_monitor(
    std::shared_ptr<kerrow::atom::atom_document_monitor> monitor, publishingpoint_resolver_ptr resolver,
    kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
    : impl_(std::make_shared<impl>(std::move(monitor), std::move(resolver), std::move(serializer), std::move(loop),
                                   std::move(logger))) {}

dramsey3_availability_entry_monitor::~dramsey3_availability_entry_monitor() = default;

void dramsey3_availability_entry_monitor::subscribe(availability_entry_observer_ptr observer,
                                                    availability_entry_const_ptr entry, std::string const& bundle_uri) {
    impl_->subscribe(observer, entry, bundle_uri);
}

void dramsey3_availability_entry_monitor::unsubscribe(availability_entry_const_ptr entry,
                                                      std::string const& bundle_uri) {
    impl_->unsubscribe(entry, bundle_uri);
}

void dramsey3_availability_entry_monitor::unsubscribe_bundle(std::string const& bundle_uri) {
    impl_->unsubscribe_bundle(bundle_uri);
}

} // namespace tollary::plugin::dramsey3
