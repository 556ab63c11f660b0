#include "tarsel_core/bundle_wrapper.hpp"

#include "kerrow/net/uri.hpp"

namespace tollary::plugin::dramsey3 {

availability_entry_monitor_bundle_wrapper::availability_entry_monitor_bundle_wrapper(
    availability_entry_provider_ptr monitor_side, availability_entry_provider_ptr poll_side, kerrow::logger_ptr logger)
    : monitor_side_(std::move(monitor_side)), poll_side_(std::move(poll_side)), logger_(std::move(logger)) {}

void availability_entry_monitor_bundle_wrapper::subscribe(availability_entry_observer_ptr observer,
                                                          availability_entry_const_ptr entry,
                                                          std::string const& bundle_uri) {
    if (!has_monitor(entry)) {
        poll_side_->add_availability_entry(std::move(observer), std::move(entry), bundle_uri);
        poll_bundles_.insert(bundle_uri);
        return;
    }
    try {
        monitor_side_->add_availability_entry(observer, entry, bundle_uri);
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        // The monitor cannot follow the entry; its observer must hear why.
        std::string const text = std::string("Could not monitor availability entry. ") + e.what();
        if (logger_->should_log(20)) logger_->stream(20) << text << " Edit uri: " << entry->edit_uri << "\n";
        observer->availability_failed(text);
        return;
    }
    monitor_bundles_.insert(bundle_uri);
}

void availability_entry_monitor_bundle_wrapper::unsubscribe(availability_entry_const_ptr entry,
                                                            std::string const& bundle_uri) {
    auto const& side = has_monitor(entry) ? monitor_side_ : poll_side_;
    side->unsubscribe(std::move(entry), bundle_uri);
}

void availability_entry_monitor_bundle_wrapper::unsubscribe_bundle(std::string const& bundle_uri) {
    if (monitor_bundles_.erase(bundle_uri)) monitor_side_->remove_bundle(bundle_uri);
    if (poll_bundles_.erase(bundle_uri)) poll_side_->remove_bundle(bundle_uri);
}

} // namespace tollary::plugin::dramsey3
