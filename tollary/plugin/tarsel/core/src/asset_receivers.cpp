/*
 * Handles the HTTP answers to posting, fetching and deleting an asset. After a successful post the
 * body is parsed on the thread pool, and a task on the serializer then tells the observer, starts
 * resolving the Atom id, registers the entry for availability monitoring and, for kind 0,
 * subscribes to the asset entry. Documents from that subscription are pruned off the event loop
 * before the observer sees them. A delete reports just success or failure. Loop and serializer are
 * held weakly by the post and fetch receivers, so work arriving after their end is dropped.
 */
#include "tarsel_core/asset_receivers.hpp"

#include "tarsel_core/asset_entry_pruner.hpp"
#include "tarsel_core/atom_id_resolver_response.hpp"
#include "tarsel_core/response_dump.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/request.hpp"

#include <exception>

namespace tollary::plugin::dramsey3 {

namespace http = kerrow::protocols::http;

availability_entry_receiver::availability_entry_receiver(
    schedule::item i, std::shared_ptr<http::client_interface> client, availability_entry_provider_ptr provider,
    asset_post const& post, std::string bundle_uri, asset_entry_observer_ptr observer,
    disposable_tracker_ptr asset_entry_subscriptions, disposable_tracker_ptr atom_id_resolutions,
    std::shared_ptr<dramsey3_atom_document_monitor> monitor, publishingpoint_resolver_ptr resolver,
    kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop, kerrow::logger_ptr logger)
    : dramsey3_receiver_base(std::move(i), std::move(client), std::move(provider)), asset_id_(post.asset_id),
      kind_(post.kind), bundle_uri_(std::move(bundle_uri)), observer_(std::move(observer)),
      asset_entry_subscriptions_(std::move(asset_entry_subscriptions)),
      atom_id_resolutions_(std::move(atom_id_resolutions)), monitor_(std::move(monitor)),
      resolver_(std::move(resolver)), serializer_(std::move(serializer)), loop_(std::move(loop)),
      logger_(std::move(logger)) {}

// Accepts 200 and 201; any other status goes through on_error, so the observer hears of it, and
// the response is dumped to the log.
void availability_entry_receiver::on_response(http::response const& r) {
    if (r.status_code != "200" && r.status_code != "201") {
        on_error("the response is " + r.status_code + " " + r.reason);
        log_response_dump(logger_, 60, r);
        return;
    }
    try {
        // The shared pointer keeps this receiver alive until the parsed entry is back. The
        // receiver must therefore be owned by a std::shared_ptr; otherwise this throws
        // bad_weak_ptr, which is caught below.
        std::shared_ptr<availability_entry_receiver> self = shared_from_this();
        // Building a shared_ptr from an expired weak_ptr throws bad_weak_ptr, unlike lock(), so a
        // loop that has ended leads to the log line below and not to a null pointer.
        std::shared_ptr<kerrow::asyncore> loop(loop_);
        kerrow::run_in_thread_pool<availability_entry_ptr>(
            loop, [body = r.body, logger = logger_] { return parse_availability_entry(body, logger); },
            [self](availability_entry_ptr entry) { self->availability_entry_parsed(std::move(entry)); }, "");
    } catch (std::bad_weak_ptr const& e) {
        if (logger_->should_log(95)) logger_->stream(95) << "Could not parse availability entry. " << e.what() << "\n";
    }
}

// Covers refused posts as well as transport errors; the observer learns that the asset was not
// added.
void availability_entry_receiver::on_error(std::string const& text) {
    if (logger_->should_log(20))
        logger_->stream(20) << "Failed to post asset entry " << asset_id_ << " to " << bundle_uri_ << " (" << text
                            << ")\n";
    if (observer_) observer_->asset_not_added(text);
}

// Moves the work onto the serializer, because the observer and the trackers are to be used from
// there. An expired serializer throws as above and is only logged.
void availability_entry_receiver::availability_entry_parsed(availability_entry_ptr entry) {
    try {
        std::shared_ptr<kerrow::task_serializer> serializer(serializer_);
        std::shared_ptr<availability_entry_receiver> self = shared_from_this();
        serializer->add_task([self, entry = std::move(entry)] { self->subscribe_asset_availability(entry); },
                             "subscribe asset availability");
    } catch (std::bad_weak_ptr const& e) {
        if (logger_->should_log(95))
            logger_->stream(95) << "Could not subscribe asset availability. " << e.what() << "\n";
    }
}

void availability_entry_receiver::subscribe_asset_availability(availability_entry_ptr entry) {
    // An entry that could not be parsed becomes an empty one, so the code below needs no null test
    // and the missing edit URI ends the call.
    if (!entry) entry = std::make_shared<availability_entry>();
    // The observer hears of the added asset before any monitoring starts, so it knows the entry
    // before updates for it can follow.
    if (observer_) observer_->asset_added(request_item(), entry);
    // The edit URI is the key under which both subscriptions are tracked, so nothing is started
    // without it.
    if (entry->edit_uri.empty()) {
        if (logger_->should_log(20))
            logger_->stream(20) << "No edit uri in availability_entry returned from Halvard for the asset entry: "
                                << entry->asset_uri;
        if (observer_) observer_->availability_entry_failed("Received invalid availability entry.");
        return;
    }
    resolve_atom_id(entry);
    monitor_availability(entry);
    if (kind_ == 0) subscribe_asset_entry(entry);
}

// The response object passes the resolved entry on to the observer. Its tracker callback is empty
// here, since the handle is tracked by edit URI instead.
void availability_entry_receiver::resolve_atom_id(availability_entry_ptr const& entry) {
    if (!resolver_) return;
    auto response = std::make_shared<dramsey3_availability_entry_resolver_response>(observer_, serializer_, [] {});
    kerrow::disposable_ptr handle = resolver_->resolve(entry, response);
    // Without a tracker the handle is released when this method returns.
    if (atom_id_resolutions_) atom_id_resolutions_->track(entry->edit_uri, std::move(handle));
}

void availability_entry_receiver::monitor_availability(availability_entry_ptr const& entry) {
    if (provider()) provider()->add_availability_entry(observer_, entry, bundle_uri_);
}

// The subscription is optional: without a monitor the asset is still added and its availability
// still followed.
void availability_entry_receiver::subscribe_asset_entry(availability_entry_ptr const& entry) {
    if (!monitor_) return;
    try {
        kerrow::protocols::rfc822_headers headers;
        // The service's own spelling.
        headers.insert("Accepts", "application/atom+xml");
        http::request get = http::request::GET(kerrow::net::uri::parse(entry->asset_uri), headers);
        // This receiver gets an empty schedule item, as its answers are not tied to the request
        // that posted the asset.
        auto receiver = std::make_shared<asset_entry_receiver>(schedule::item(), http_client(), entry->asset_uri,
                                                               observer_, loop_, serializer_, logger_);
        kerrow::disposable_ptr handle = monitor_->subscribe_for_document(std::move(get), std::move(receiver));
        // Tracked under the edit URI, not the asset URI that is fetched, so one key leads to all
        // handles of this entry.
        if (asset_entry_subscriptions_) asset_entry_subscriptions_->track(entry->edit_uri, std::move(handle));
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Could not refresh asset entry: " << entry->asset_uri << " (" << e.what() << ")";
        if (observer_) observer_->asset_not_added(e.what());
    }
}

asset_entry_receiver::asset_entry_receiver(schedule::item i, std::shared_ptr<http::client_interface> client,
                                           std::string asset_uri, asset_entry_observer_ptr observer,
                                           std::weak_ptr<kerrow::asyncore> loop,
                                           kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger)
    : dramsey3_receiver_base(std::move(i), std::move(client), nullptr), asset_uri_(std::move(asset_uri)),
      observer_(std::move(observer)), loop_(std::move(loop)), serializer_(std::move(serializer)),
      logger_(std::move(logger)) {}

// Only 200 carries a document to prune; any other status is reported as a failure.
void asset_entry_receiver::on_response(http::response const& r) {
    if (r.status_code != "200") {
        on_error("the response is " + r.status_code + " " + r.reason);
        return;
    }
    std::shared_ptr<kerrow::asyncore> loop = loop_.lock();
    std::shared_ptr<kerrow::task_serializer> serializer = serializer_.lock();
    // With the loop or serializer gone there is nowhere to deliver a result, so the observer is
    // not told.
    if (!loop || !serializer) return;
    auto pruner = std::make_shared<asset_entry_thread_pruner>(loop, serializer, logger_);
    asset_entry_observer_ptr observer = observer_;
    // The callbacks hold the observer and not this receiver, so they still work if the receiver is
    // gone when pruning ends. The local pruner may go out of scope at once, as its job keeps its
    // own copies.
    pruner->prune(
        r.body, [observer](std::string const& xml) { if (observer) observer->asset_entry_updated(xml); },
        [observer](std::string const& reason) { if (observer) observer->asset_entry_failed(reason); });
}

void asset_entry_receiver::on_error(std::string const& text) {
    if (logger_->should_log(30))
        logger_->stream(30) << "Failed to retrieve asset entry information for " << asset_uri_ << " (" << text
                            << ")\n";
    if (observer_) observer_->asset_entry_failed(text);
}

delete_asset_availability_receiver::delete_asset_availability_receiver(
    schedule::item i, std::shared_ptr<http::client_interface> client, availability_entry_provider_ptr provider,
    operation_reporter_ptr reporter)
    : dramsey3_receiver_base(std::move(i), std::move(client), std::move(provider)), reporter_(std::move(reporter)) {}

// Success is 204 alone; a 200 is reported as the failure "the response is 200" followed by its
// reason.
void delete_asset_availability_receiver::on_response(http::response const& r) {
    if (r.status_code != "204") {
        on_error("the response is " + r.status_code + " " + r.reason);
        return;
    }
    if (reporter_) reporter_->report_success();
}

void delete_asset_availability_receiver::on_error(std::string const& text) {
    if (reporter_) reporter_->report_failure(text);
}

} // namespace tollary::plugin::dramsey3
