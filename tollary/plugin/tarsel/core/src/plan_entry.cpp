#include "tarsel_core/plan_entry.hpp"

#include "tarsel_core/http_client.hpp"

#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/request.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

// The plan entry's DELETE. It holds the observer and the renewer itself,
// so an answer that comes after the plan entry was dropped is still heard.
class delete_plan_entry_receiver : public http::http_receiver_interface {
public:
    delete_plan_entry_receiver(std::string edit_uri, schedule::item i, plan_collection_observer_ptr observer,
                               std::shared_ptr<distribution_plan_expire_time_renewer> renewer)
        : edit_uri_(std::move(edit_uri)), item_(std::move(i)), observer_(std::move(observer)),
          renewer_(std::move(renewer)) {}

    void on_response(http::response const& r) override {
        if (r.status_code != "204") {
            on_error("the response is " + r.status_code + " " + r.reason);
            return;
        }
        if (renewer_) renewer_->cancel_renewal(edit_uri_);
        if (observer_) observer_->plan_entry_deleted(edit_uri_);
    }
    void on_error(std::string const& text) override {
        if (observer_)
            observer_->plan_entry_deletion_failed("Failed to delete distribution plan entry for " + edit_uri_ + " (" +
                                                  text + ")");
    }

private:
    std::string edit_uri_;
    schedule::item item_;
    plan_collection_observer_ptr observer_;
    std::shared_ptr<distribution_plan_expire_time_renewer> renewer_;
};

} // namespace

dramsey3_distribution_plan_entry::dramsey3_distribution_plan_entry(
    std::string bundle_uri, std::string edit_uri, std::string expires, std::shared_ptr<http::client_interface> client,
    availability_entry_provider_ptr provider, std::shared_ptr<distribution_plan_expire_time_renewer> renewer,
    std::shared_ptr<dramsey3_atom_document_monitor> monitor, publishingpoint_resolver_ptr resolver,
    kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
    : bundle_uri_(std::move(bundle_uri)), edit_uri_(std::move(edit_uri)), expires_(std::move(expires)),
      client_(std::move(client)), provider_(std::move(provider)), renewer_(std::move(renewer)),
      asset_entry_subscriptions_(std::make_shared<disposable_tracker>()),
      atom_id_resolutions_(std::make_shared<disposable_tracker>()), monitor_(std::move(monitor)),
      resolver_(std::move(resolver)), serializer_(std::move(serializer)), loop_(std::move(loop)),
      logger_(std::move(logger)) {
    if (renewer_) renewer_->schedule_renewal(edit_uri_, expires_);
}

void dramsey3_distribution_plan_entry::add_asset(schedule::item i, asset_post const& post,
                                                 std::shared_ptr<asset_entry_observer> observer) {
    try {
        kerrow::protocols::rfc822_headers headers;
        headers.insert("Content-type", "application/atom+xml;type=entry");
        headers.insert("Expect", "");
        http::request req = http::request::POST(kerrow::net::uri::parse(bundle_uri_), headers, post.entry_xml);
        if (logger_->should_log(70))
            logger_->stream(70) << "Posted asset with id: " << post.asset_id << " to " << bundle_uri_ << "\n";
        schedule::item const child = child_request_item(i);
        auto receiver = std::make_shared<availability_entry_receiver>(
            child, client_, provider_, post, bundle_uri_, std::move(observer), asset_entry_subscriptions_,
            atom_id_resolutions_, monitor_, resolver_, serializer_, loop_, logger_);
        send_bound_to_item(child, client_, req, std::move(receiver));
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Invalid bundle URI. Asset could not be added. " << e.what() << "\n";
    }
}

void dramsey3_distribution_plan_entry::delete_asset(schedule::item i, availability_entry_const_ptr entry,
                                                    std::shared_ptr<operation_reporter> reporter) {
    if (!entry) return;
    if (provider_) provider_->remove_availability_entry(entry, bundle_uri_, reporter);
    asset_entry_subscriptions_->dispose(entry->edit_uri);
    atom_id_resolutions_->dispose(entry->edit_uri);
    try {
        http::request req = http::request::DELETE_(kerrow::net::uri::parse(entry->edit_uri));
        schedule::item const child = child_request_item(i);
        auto receiver =
            std::make_shared<delete_asset_availability_receiver>(child, client_, provider_, std::move(reporter));
        send_bound_to_item(child, client_, req, std::move(receiver));
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Invalid edit URI. Asset could not be deleted. " << e.what() << "\n";
    }
}

void dramsey3_distribution_plan_entry::delete_plan_entry(
    schedule::item i, std::shared_ptr<distribution_plan_collection_observer> observer) {
    if (provider_) provider_->remove_bundle(bundle_uri_);
    asset_entry_subscriptions_->dispose_all();
    atom_id_resolutions_->dispose_all();
    try {
        http::request req = http::request::DELETE_(kerrow::net::uri::parse(edit_uri_));
        schedule::item const child = child_request_item(i);
        auto receiver = std::make_shared<delete_plan_entry_receiver>(edit_uri_, child, std::move(observer), renewer_);
        // Not bound to the item: the plan goes even when the playlist's item
        // is gone before the answer.
        (void)client_->request(req, std::move(receiver));
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Invalid edit URI. Asset could not be deleted. " << e.what() << "\n";
    }
}

} // namespace tollary::plugin::dramsey3
