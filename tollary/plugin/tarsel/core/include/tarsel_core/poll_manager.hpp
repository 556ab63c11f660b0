#pragma once
// Follows availability entries without a monitor link by polling their
// distribution bundles: one poll per bundle URI however many of its
// entries are watched; each fetched copy's entries are matched to the
// watched ones by edit URI, their publishing point ids filled in, and the
// observers hear them on the engine's main task serializer. Polling of a
// bundle ends with its last watched entry. Engine thread; no locks.

#include "tarsel_core/availability_entry_provider.hpp"
#include "tarsel_core/operation_reporter.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/poller.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// Always owned by a std::shared_ptr (polling needs shared_from_this).
class dramsey3_poll_manager : public availability_entry_provider,
                              public std::enable_shared_from_this<dramsey3_poll_manager> {
public:
    class impl;

    // The poller is the handler's, over the plug-in's HTTP client; the
    // reporter factory makes each polled bundle's reporter.
    dramsey3_poll_manager(publishingpoint_resolver_ptr resolver, kerrow::weak_task_serializer serializer,
                          std::shared_ptr<kerrow::asyncore> loop,
                          std::shared_ptr<kerrow::protocols::http::poller_interface> poller,
                          bundle_reporter_factory reporters, kerrow::logger_ptr logger);
    dramsey3_poll_manager(dramsey3_poll_manager const&) = delete;
    dramsey3_poll_manager& operator=(dramsey3_poll_manager const&) = delete;
    ~dramsey3_poll_manager() override;

    // A subscription is the entry object: two objects with one edit URI
    // are two subscriptions. A bundle URI whose port is not a number is
    // logged (level 20) and never polled.
    void subscribe(availability_entry_observer_ptr observer, availability_entry_const_ptr entry,
                   std::string const& bundle_uri) override;
    void unsubscribe(availability_entry_const_ptr entry, std::string const& bundle_uri) override;
    // Resolutions already started still reach their observers.
    void unsubscribe_bundle(std::string const& bundle_uri) override;

    // A new copy of a polled bundle (the task
    // "weak_availability_enties_updated").
    void bundle_updated(std::string const& bundle_uri, distribution_bundle_ptr bundle);
    // The name the bundle receiver calls it by.
    void distribution_bundle_received(std::string const& bundle_uri, distribution_bundle_ptr bundle) {
        bundle_updated(bundle_uri, std::move(bundle));
    }

private:
    std::shared_ptr<impl> impl_;
};

} // namespace tollary::plugin::dramsey3
