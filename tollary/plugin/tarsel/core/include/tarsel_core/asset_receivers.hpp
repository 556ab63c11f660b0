#pragma once
// What follows the POST of an asset into a plan's bundle and the DELETE of
// its availability entry.
//
// The POST's answer (a "200" or "201") is the asset's availability entry:
// parsed on the event loop's thread pool, back on the event loop, then the
// main task serializer's task "subscribe asset availability" tells the
// asset's observer, starts the entry's atom-id resolution, hands the entry
// to availability monitoring and, for a clip, subscribes to the asset's
// own Atom entry (pruned on the pool before the observer hears it). The
// resolution and the subscription are tracked by the entry's edit URI in
// the plan's trackers.

#include "tarsel_core/asset_entry_observer.hpp"
#include "tarsel_core/atom_document_monitor.hpp"
#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/disposable_tracker.hpp"
#include "tarsel_core/operation_reporter.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"
#include "tarsel_core/receiver_base.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

// The answer to an asset's POST. Always held by a shared pointer.
class availability_entry_receiver : public dramsey3_receiver_base,
                                    public std::enable_shared_from_this<availability_entry_receiver> {
public:
    availability_entry_receiver(schedule::item i, std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                availability_entry_provider_ptr provider, asset_post const& post,
                                std::string bundle_uri, asset_entry_observer_ptr observer,
                                disposable_tracker_ptr asset_entry_subscriptions,
                                disposable_tracker_ptr atom_id_resolutions,
                                std::shared_ptr<dramsey3_atom_document_monitor> monitor,
                                publishingpoint_resolver_ptr resolver, kerrow::weak_task_serializer serializer,
                                std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger);

    // "200" and "201" are the entry; any other status fails with "the
    // response is <status> <reason>" and is dumped at level 60.
    void on_response(kerrow::protocols::http::response const& r) override;
    // Logged at 20; the observer's asset_not_added.
    void on_error(std::string const& text) override;

    // Event loop: queues "subscribe asset availability".
    void availability_entry_parsed(availability_entry_ptr entry);
    // Engine thread: the observer first, whatever the entry holds; an
    // entry without edit URI then fails with "Received invalid
    // availability entry.".
    void subscribe_asset_availability(availability_entry_ptr entry);

private:
    void resolve_atom_id(availability_entry_ptr const& entry);
    void monitor_availability(availability_entry_ptr const& entry);
    void subscribe_asset_entry(availability_entry_ptr const& entry);

    std::string asset_id_;
    std::int32_t kind_;
    std::string bundle_uri_;
    asset_entry_observer_ptr observer_;
    disposable_tracker_ptr asset_entry_subscriptions_;
    disposable_tracker_ptr atom_id_resolutions_;
    std::shared_ptr<dramsey3_atom_document_monitor> monitor_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    kerrow::logger_ptr logger_;
};

// Each version of a clip's own Atom entry: a "200" is pruned on the pool
// and given to the observer's asset_entry_updated, a pruning failure to
// asset_entry_failed; another status fails with "the response is ...".
class asset_entry_receiver : public dramsey3_receiver_base {
public:
    asset_entry_receiver(schedule::item i, std::shared_ptr<kerrow::protocols::http::client_interface> client,
                         std::string asset_uri, asset_entry_observer_ptr observer,
                         std::weak_ptr<kerrow::asyncore> loop, kerrow::weak_task_serializer serializer,
                         kerrow::logger_ptr logger);
    void on_response(kerrow::protocols::http::response const& r) override;
    // Logged at 30; the observer's asset_entry_failed.
    void on_error(std::string const& text) override;

private:
    std::string asset_uri_;
    asset_entry_observer_ptr observer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    kerrow::weak_task_serializer serializer_;
    kerrow::logger_ptr logger_;
};

// The DELETE of an availability entry: "204" is success, anything else
// the reporter's failure.
class delete_asset_availability_receiver : public dramsey3_receiver_base {
public:
    delete_asset_availability_receiver(schedule::item i,
                                       std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                       availability_entry_provider_ptr provider, operation_reporter_ptr reporter);
    void on_response(kerrow::protocols::http::response const& r) override;
    void on_error(std::string const& text) override;

private:
    operation_reporter_ptr reporter_;
};

} // namespace tollary::plugin::dramsey3
