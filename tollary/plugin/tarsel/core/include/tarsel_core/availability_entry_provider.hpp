#pragma once
// How availability entries travel to their subscribers: a provider follows
// an entry of a distribution bundle and tells the entry's observer of each
// new version.

#include "tarsel_core/availability_entry.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class operation_reporter;

// Hears the versions of one followed entry (on the engine thread).
class availability_entry_observer {
public:
    virtual void availability_updated(availability_entry_const_ptr entry) = 0;
    virtual void availability_failed(std::string const& message) = 0;
    virtual ~availability_entry_observer();

    // The name the asset availability classes call it by.
    void availability_entry_failed(std::string const& message) { availability_failed(message); }
};

using availability_entry_observer_ptr = std::shared_ptr<availability_entry_observer>;

// A source of availability entries: the STOMP-based monitor, the bundle
// poll manager, and the wrapper that sends each entry to one of them.
// Called on the engine thread.
class availability_entry_provider {
public:
    // Starts following the entry of that bundle for the observer.
    virtual void subscribe(availability_entry_observer_ptr observer, availability_entry_const_ptr entry,
                           std::string const& bundle_uri) = 0;
    virtual void unsubscribe(availability_entry_const_ptr entry, std::string const& bundle_uri) = 0;
    // Stops everything followed for the bundle.
    virtual void unsubscribe_bundle(std::string const& bundle_uri) = 0;
    virtual ~availability_entry_provider();

    // The names the distribution plan entries call them by. The reporter
    // of a removal is taken and not used: no provider reports on removal.
    void add_availability_entry(availability_entry_observer_ptr observer, availability_entry_const_ptr entry,
                                std::string const& bundle_uri) {
        subscribe(std::move(observer), std::move(entry), bundle_uri);
    }
    void remove_availability_entry(availability_entry_const_ptr entry, std::string const& bundle_uri,
                                   std::shared_ptr<operation_reporter> const& /*reporter*/) {
        unsubscribe(std::move(entry), bundle_uri);
    }
    void remove_bundle(std::string const& bundle_uri) { unsubscribe_bundle(bundle_uri); }
};

using availability_entry_provider_ptr = std::shared_ptr<availability_entry_provider>;

} // namespace tollary::plugin::dramsey3
