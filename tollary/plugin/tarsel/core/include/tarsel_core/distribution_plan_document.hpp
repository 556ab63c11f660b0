#pragma once
// Posts one playlist's distribution plan entry to the service: the
// publishing points its assets go to and the time from which they are
// needed. The collection URI comes from the service document the first
// time it is needed and is kept. A created entry (a "200" or "201" with a
// bundle URI) reaches the observer as a dramsey3_distribution_plan_entry;
// a refused one as "Failed to post distribution_plan_entry (<why>)".
// There are no retries. Engine thread.

#include "tarsel_core/atom_document_monitor.hpp"
#include "tarsel_core/availability_entry_provider.hpp"
#include "tarsel_core/expire_time_renewer.hpp"
#include "tarsel_core/plan_collection_observer.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"
#include "tarsel_core/service_document.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/moment_timer.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::dramsey3 {

class distribution_plan_document {
public:
    // Kept in order, duplicates too; every later entry lists it.
    virtual void add_publishing_point(std::string const& uri) = 0;
    // One entry on behalf of the item; the observer hears later.
    virtual void create_entry(schedule::item i, plan_collection_observer_ptr observer) = 0;
    virtual ~distribution_plan_document();

    // The name the plan managers call it by.
    void create_plan_entry(schedule::item i, plan_collection_observer_ptr observer) {
        create_entry(std::move(i), std::move(observer));
    }
};

using distribution_plan_document_ptr = std::shared_ptr<distribution_plan_document>;
// Makes a new document over the handler's collaborators at each call.
using plan_document_factory = std::function<distribution_plan_document_ptr()>;

// The entry posted: one line, no declaration. Publishing point URIs are
// escaped for the attribute (a URI without markup characters keeps its
// bytes); each is logged at level 50 ("Adding pp to plan: ").
std::string distribution_plan_entry_document(kerrow::time earliest_use, std::vector<std::string> const& points,
                                             kerrow::logger_ptr const& logger);

class dramsey3_distribution_plan_document : public distribution_plan_document {
public:
    class impl;

    dramsey3_distribution_plan_document(std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                        service_document_ptr service, availability_entry_provider_ptr provider,
                                        std::shared_ptr<distribution_plan_expire_time_renewer> renewer,
                                        std::shared_ptr<dramsey3_atom_document_monitor> monitor,
                                        publishingpoint_resolver_ptr resolver,
                                        kerrow::weak_task_serializer serializer,
                                        std::weak_ptr<kerrow::asyncore> loop,
                                        std::shared_ptr<schedule::moment_timer const> clock,
                                        kerrow::logger_ptr logger);
    ~dramsey3_distribution_plan_document() override;

    void add_publishing_point(std::string const& uri) override;
    // Without a collection URI: the observer waits (replacing one that
    // waited: that one hears nothing) and the service document is asked;
    // each document that then arrives posts one entry for the waiting
    // observer. With it: one POST at once.
    void create_entry(schedule::item i, plan_collection_observer_ptr observer) override;

private:
    std::shared_ptr<impl> impl_;
};

} // namespace tollary::plugin::dramsey3
