#pragma once
// The availability monitoring the rest of the plug-in sees: an entry with
// a monitor link goes to the STOMP-based entry monitor, any other to the
// bundle poll manager; per bundle it remembers which side took entries,
// so that stopping a bundle reaches the right sides. Engine thread; no
// locks.

#include "tarsel_core/availability_entry_provider.hpp"

#include "kerrow/log/logger.hpp"

#include <set>
#include <string>

namespace tollary::plugin::dramsey3 {

class availability_entry_monitor_bundle_wrapper : public availability_entry_provider {
public:
    // The monitor side (dramsey3_availability_entry_monitor) and the poll
    // side (dramsey3_poll_manager); the logger takes the refusals below.
    availability_entry_monitor_bundle_wrapper(availability_entry_provider_ptr monitor_side,
                                              availability_entry_provider_ptr poll_side, kerrow::logger_ptr logger);

    // The bundle joins the chosen side's set once the side has the entry.
    // An entry whose self or monitor link has a port that is no number
    // cannot be followed: the observer hears availability_failed with
    // "Could not monitor availability entry. " and the reason (logged at
    // level 20) and the set is left alone.
    void subscribe(availability_entry_observer_ptr observer, availability_entry_const_ptr entry,
                   std::string const& bundle_uri) override;
    // To the side the entry's monitor link chooses now; the sets stay.
    void unsubscribe(availability_entry_const_ptr entry, std::string const& bundle_uri) override;
    // The monitor side first, then the poll side, each only when it took
    // entries of the bundle; the bundle leaves their sets.
    void unsubscribe_bundle(std::string const& bundle_uri) override;

    bool monitored(std::string const& bundle_uri) const { return monitor_bundles_.count(bundle_uri) != 0; }
    bool polled(std::string const& bundle_uri) const { return poll_bundles_.count(bundle_uri) != 0; }

private:
    static bool has_monitor(availability_entry_const_ptr const& entry) { return !entry->monitor_uri.empty(); }

    availability_entry_provider_ptr monitor_side_;
    availability_entry_provider_ptr poll_side_;
    std::set<std::string> poll_bundles_;
    std::set<std::string> monitor_bundles_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::dramsey3
