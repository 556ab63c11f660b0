#pragma once
// Follows availability entries that carry a monitor link: each entry's
// document is watched through the plug-in's Atom document monitor (STOMP
// notifications), every version is read on the thread pool, its
// publishing point ids are filled in, and the observer hears it on the
// engine's main task serializer. One subscription per entry edit URI and
// bundle. Engine thread; no locks.

#include "tarsel_core/availability_entry_provider.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow_atom/atom_document_monitor.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class dramsey3_availability_entry_monitor : public availability_entry_provider {
public:
    class impl;

    dramsey3_availability_entry_monitor(std::shared_ptr<kerrow::atom::atom_document_monitor> monitor,
                                        publishingpoint_resolver_ptr resolver,
                                        kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
                                        kerrow::logger_ptr logger);
    ~dramsey3_availability_entry_monitor() override;

    // Refusals (no asset URI, the edit URI already followed for the
    // bundle) reach the observer's availability_failed. A self or monitor
    // link whose port is not a number throws
    // kerrow::net::invalid_port_number_exception to the caller.
    void subscribe(availability_entry_observer_ptr observer, availability_entry_const_ptr entry,
                   std::string const& bundle_uri) override;
    // By the entry's edit URI; an unknown one is logged at level 20.
    void unsubscribe(availability_entry_const_ptr entry, std::string const& bundle_uri) override;
    void unsubscribe_bundle(std::string const& bundle_uri) override;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace tollary::plugin::dramsey3
