#pragma once
// A distribution plan entry the plug-in created on the service: the bundle
// its assets are posted into, its edit URI (its DELETE and its renewals)
// and its expire time as created. Built by the plan document's receiver
// once the service answered with a bundle; the first renewal is scheduled
// at construction. Engine thread.
//
// Each operation parses its URI first: one whose port is no number is a
// level-20 line and nothing is sent ("Invalid bundle URI. Asset could not
// be added. ..." / "Invalid edit URI. Asset could not be deleted. ...").

#include "tarsel_core/asset_receivers.hpp"
#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/disposable_tracker.hpp"
#include "tarsel_core/expire_time_renewer.hpp"
#include "tarsel_core/plan_collection_observer.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class dramsey3_distribution_plan_entry : public distribution_plan_entry {
public:
    dramsey3_distribution_plan_entry(std::string bundle_uri, std::string edit_uri, std::string expires,
                                     std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                     availability_entry_provider_ptr provider,
                                     std::shared_ptr<distribution_plan_expire_time_renewer> renewer,
                                     std::shared_ptr<dramsey3_atom_document_monitor> monitor,
                                     publishingpoint_resolver_ptr resolver, kerrow::weak_task_serializer serializer,
                                     std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger);

    // POSTs the asset's entry to the bundle (bound to a child item of i).
    void add_asset(schedule::item i, asset_post const& post, std::shared_ptr<asset_entry_observer> observer) override;
    // Ends the entry's monitoring, subscription and resolution, then
    // DELETEs it (bound to a child item of i).
    void delete_asset(schedule::item i, availability_entry_const_ptr entry,
                      std::shared_ptr<operation_reporter> reporter) override;
    // Ends the bundle's monitoring and every subscription and resolution,
    // then DELETEs the plan entry, bound to no item (it runs to its
    // answer); a "204" cancels the renewal and is plan_entry_deleted.
    void delete_plan_entry(schedule::item i, std::shared_ptr<distribution_plan_collection_observer> observer) override;

    std::string const& bundle_uri() const noexcept { return bundle_uri_; }
    std::string const& edit_uri() const noexcept { return edit_uri_; }
    std::string const& expires() const noexcept { return expires_; }
    disposable_tracker const& asset_entry_subscriptions() const noexcept { return *asset_entry_subscriptions_; }
    disposable_tracker const& atom_id_resolutions() const noexcept { return *atom_id_resolutions_; }

private:
    std::string bundle_uri_;
    std::string edit_uri_;
    std::string expires_;
    std::shared_ptr<kerrow::protocols::http::client_interface> client_;
    availability_entry_provider_ptr provider_;
    std::shared_ptr<distribution_plan_expire_time_renewer> renewer_;
    disposable_tracker_ptr asset_entry_subscriptions_;
    disposable_tracker_ptr atom_id_resolutions_;
    std::shared_ptr<dramsey3_atom_document_monitor> monitor_;
    publishingpoint_resolver_ptr resolver_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<kerrow::asyncore> loop_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::dramsey3
