#include "tarsel_core/expire_time_update.hpp"

#include "tarsel_core/expire_time_renewer.hpp"
#include "tarsel_core/http_client.hpp"

#include "xml_reading.hpp"

#include "element_library/xml_printing.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "kerrow_atom/namespaces.hpp"


namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;
namespace ns = kerrow::atom::syndication;

char const* const unusable_entry = "Parsing distribution plan expire time failed.";

std::string status_failure(http::response const& r) { return "the response is " + r.status_code + " " + r.reason; }

} // namespace

std::string replace_expire_time(std::string const& document_text, std::string const& new_expire_time) {
    pugi::xml_document document;
    if (!detail::load(document, document_text)) throw dramsey3_error(unusable_entry);
    pugi::xml_node const expires =
        kerrow::xml::find_node(document, [](kerrow::xml::expanded_name const& name, pugi::xml_node const& node) {
            return node.type() == pugi::node_element && detail::is_named(name, ns::MAM_NAMESPACE, "expires");
        });
    if (!expires) throw dramsey3_error(unusable_entry);
    pugi::xml_node text = expires.first_child();
    if (!text || text.type() != pugi::node_pcdata) throw dramsey3_error(unusable_entry);
    text.set_value(new_expire_time.c_str());
    // Node printing, unlike saving, never adds a declaration.
    try {
        return print_tab_indented(document, document_text.size());
    } catch (xml_print_too_large const&) {
        throw dramsey3_error(unusable_entry);
    }
}

distribution_plan_expire_time_update_observer::distribution_plan_expire_time_update_observer(
    std::weak_ptr<distribution_plan_expire_time_renewer> renewer, std::string entry_uri,
    kerrow::logger_ptr const& logger)
    : renewer_(std::move(renewer)), entry_uri_(std::move(entry_uri)),
      logger_(logger->create_sublogger("expire_time_update_observer", -1)) {}

void distribution_plan_expire_time_update_observer::renewed(std::string const& expire_time) {
    if (logger_->should_log(50))
        logger_->stream(50) << "Updated distribution plan entry with uri: " << entry_uri_ << " to expire on "
                            << expire_time << "\n";
    if (auto renewer = renewer_.lock()) renewer->schedule_renewal(entry_uri_, expire_time);
}

void distribution_plan_expire_time_update_observer::renewal_failed(std::string const& expire_time,
                                                                   std::string const& reason) {
    if (logger_->should_log(20))
        logger_->stream(20) << "Renewal of distribution plan entry expire time failed, Reason: " << reason << "\n";
    if (auto renewer = renewer_.lock()) renewer->schedule_renewal(entry_uri_, expire_time);
}

void distribution_plan_expire_time_update_observer::renewal_cancelled(std::string const& reason) {
    if (logger_->should_log(30))
        logger_->stream(30) << "Renewal of distribution plan entry expire time is cancelled, Reason: " << reason
                            << "\n";
}

dramsey3_distribution_plan_expire_time_updater::dramsey3_distribution_plan_expire_time_updater(
    schedule::item i, std::shared_ptr<http::client_interface> client, std::string entry_uri,
    std::string current_expire_time, std::string new_expire_time, update_observer_ptr observer,
    kerrow::logger_ptr logger)
    : item_(std::move(i)), client_(std::move(client)), entry_uri_(std::move(entry_uri)),
      current_expire_time_(std::move(current_expire_time)), new_expire_time_(std::move(new_expire_time)),
      observer_(std::move(observer)), logger_(std::move(logger)) {}

void dramsey3_distribution_plan_expire_time_updater::run() {
    try {
        http::request const get = http::request::GET(kerrow::net::uri::parse(entry_uri_));
        schedule::item const child = child_request_item(item_);
        auto receiver = std::make_shared<dramsey3_distribution_plan_entry_updater>(
            child, client_, expire_time_update{entry_uri_, current_expire_time_, new_expire_time_, observer_});
        send_bound_request(child, client_, get, std::move(receiver));
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        if (logger_->should_log(20)) logger_->stream(20) << "Could not update expire time. " << e.what() << "\n";
    }
}

dramsey3_distribution_plan_entry_updater::dramsey3_distribution_plan_entry_updater(
    schedule::item i, std::shared_ptr<http::client_interface> client, expire_time_update update)
    : dramsey3_receiver_base(std::move(i), std::move(client), nullptr), update_(std::move(update)) {}

void dramsey3_distribution_plan_entry_updater::on_response(http::response const& r) {
    if (r.status_code != "200") {
        on_error(status_failure(r));
        return;
    }
    try {
        kerrow::protocols::rfc822_headers headers;
        headers.insert("Content-type", "application/atom+xml;type=entry");
        headers.insert("Expect", "");
        std::string body = replace_expire_time(r.body, update_.new_expire_time);
        http::request const put =
            http::request::PUT(kerrow::net::uri::parse(update_.entry_uri), std::move(headers), std::move(body));
        schedule::item const child = child_request_item(request_item());
        auto receiver = std::make_shared<distribution_plan_update_result_receiver>(child, http_client(), update_);
        send_bound_request(child, http_client(), put, std::move(receiver));
    } catch (dramsey3_error const& e) {
        update_.observer->renewal_failed(update_.current_expire_time, e.what());
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        update_.observer->renewal_failed(update_.current_expire_time, e.what());
    }
}

void dramsey3_distribution_plan_entry_updater::on_error(std::string const& text) {
    update_.observer->renewal_failed(update_.current_expire_time, "Failed to GET distribution plan entry for " +
                                                                      update_.entry_uri + " (" + text + ")");
}

void dramsey3_distribution_plan_entry_updater::on_cancelled(std::string const& text) {
    update_.observer->renewal_cancelled(text);
}

distribution_plan_update_result_receiver::distribution_plan_update_result_receiver(
    schedule::item i, std::shared_ptr<http::client_interface> client, expire_time_update update)
    : dramsey3_receiver_base(std::move(i), std::move(client), nullptr), update_(std::move(update)) {}

void distribution_plan_update_result_receiver::on_response(http::response const& r) {
    if (r.status_code != "200") {
        on_error(status_failure(r));
        return;
    }
    update_.observer->renewed(update_.new_expire_time);
}

void distribution_plan_update_result_receiver::on_error(std::string const& text) {
    update_.observer->renewal_failed(update_.current_expire_time, "Failed to PUT distribution plan entry for " +
                                                                      update_.entry_uri + " (" + text + ")");
}

void distribution_plan_update_result_receiver::on_cancelled(std::string const& text) {
    update_.observer->renewal_cancelled(text);
}

} // namespace tollary::plugin::dramsey3
