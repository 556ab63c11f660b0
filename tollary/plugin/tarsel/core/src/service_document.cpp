/*
 * Fetches the service document and tells an observer the address of its distribution plan
 * collection, or why there is none. request() sends a GET bound to a child item; its
 * service_document_receiver checks the status, has the body searched and calls the observer. The
 * sent requests are remembered weakly in in_flight_, so that end_requests() can silence and cancel
 * them. service_doc_status_updater wraps another service document and puts an observer in between
 * that records each outcome in the settings node before passing it on.
 */
#include "tarsel_core/service_document.hpp"

#include "tarsel_core/http_client.hpp"
#include "tarsel_core/receiver_base.hpp"
#include "tarsel_core/service_document_parsing.hpp"

#include "kerrow/protocols/http/request.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

namespace http = kerrow::protocols::http;

class service_document_receiver : public dramsey3_receiver_base {
public:
    // The base gets no client and no provider: this receiver needs only the item, and request()
    // sends with the document's own client.
    service_document_receiver(schedule::item i, service_document_observer_ptr observer, std::string uri,
                              kerrow::logger_ptr logger)
        : dramsey3_receiver_base(std::move(i), nullptr, nullptr), observer_(std::move(observer)),
          uri_(std::move(uri)), logger_(std::move(logger)) {}

    void on_response(http::response const& r) override {
        if (r.status_code != "200") {
            on_error("the response is " + r.status_code + " " + r.reason);
            return;
        }
        std::string const href = find_distribution_plan_collection(r.body, logger_);
        // An empty result covers a body that is not XML, a document without the collection and a
        // collection without an address; the observer gets the same failure for all three.
        if (href.empty()) {
            on_error("no distribution plan collection in the response");
            return;
        }
        if (observer_) observer_->document_received(href);
    }

    // The request was ended: nothing more is told (a cancellation still
    // arrives as a failure).
    void end() noexcept { observer_.reset(); }

    void on_error(std::string const& message) override {
        if (observer_)
            observer_->document_failed("Failed to retrieve service document. Please make sure the uri " + uri_ +
                                       " is on and the server is running. (Internal detail: " + message + ")");
    }

private:
    service_document_observer_ptr observer_;
    std::string uri_;
    kerrow::logger_ptr logger_;
};

class internal_observer : public service_document_observer {
public:
    internal_observer(trevo::node settings, service_document_observer_ptr observer)
        : settings_(std::move(settings)), observer_(std::move(observer)) {}

    // The status is written before the wrapped observer is told, and also when there is none.
    void document_received(std::string const& collection_uri) override {
        settings_->set_attribute("status", "good: Received service document");
        if (observer_) observer_->document_received(collection_uri);
    }
    void document_failed(std::string const& reason) override {
        settings_->set_attribute("status", "error: " + reason);
        if (observer_) observer_->document_failed(reason);
    }

private:
    trevo::node settings_;
    service_document_observer_ptr observer_;
};

} // namespace

// A request sent and not yet over: its receiver, and the handle that
// cancels its transfer (held by the request's item).
struct dramsey3_service_document::in_flight {
    std::weak_ptr<service_document_receiver> receiver;
    std::weak_ptr<kerrow::disposable_interface> handle;
};

service_document_observer::~service_document_observer() = default;
// Does nothing by default, so an implementation that keeps no requests need not override it.
void service_document::end_requests() {}
service_document::~service_document() = default;

dramsey3_service_document::dramsey3_service_document(std::shared_ptr<http::client_interface> client, std::string uri,
                                                     kerrow::logger_ptr logger)
    : client_(std::move(client)), uri_(std::move(uri)), logger_(std::move(logger)) {}

dramsey3_service_document::~dramsey3_service_document() { end_requests(); }

void dramsey3_service_document::end_requests() {
    // Taken first: a cancellation may reach back here.
    std::vector<in_flight> ending;
    ending.swap(in_flight_);
    for (in_flight const& r : ending) {
        // Silenced before it is cancelled: the cancellation arrives as a failure, which would
        // otherwise still reach the observer.
        if (auto receiver = r.receiver.lock()) receiver->end();
        if (auto handle = r.handle.lock()) handle->dispose();
    }
}

void dramsey3_service_document::request(schedule::item i, service_document_observer_ptr observer) {
    http::request get;
    try {
        // An invalid port is reported to the observer before request() returns, without a child
        // item or an entry in in_flight_.
        get = http::request::GET(kerrow::net::uri::parse(uri_));
    } catch (kerrow::net::invalid_port_number_exception const&) {
        std::string const text = "Could not get service document from uri: " + uri_ + " (Invalid uri)";
        if (logger_->should_log(20)) logger_->stream(20) << text << "\n";
        if (observer) observer->document_failed(text);
        return;
    }
    schedule::item const child = child_request_item(i);
    auto receiver = std::make_shared<service_document_receiver>(child, std::move(observer), uri_, logger_);
    // Receivers that have gone mark requests that are over. Sweeping them out here keeps the list
    // from growing with each request.
    std::erase_if(in_flight_, [](in_flight const& r) { return r.receiver.expired(); });
    in_flight_.push_back({receiver, {}});
    in_flight_.back().handle = send_bound_request(child, client_, get, receiver);
}

service_doc_status_updater::service_doc_status_updater(trevo::node settings, service_document_ptr inner)
    : settings_(std::move(settings)), inner_(std::move(inner)) {}

void service_doc_status_updater::request(schedule::item i, service_document_observer_ptr observer) {
    inner_->request(std::move(i), std::make_shared<internal_observer>(settings_, std::move(observer)));
}

// Ending drops the internal observer along with the request, so the status attribute keeps its
// last text.
void service_doc_status_updater::end_requests() { inner_->end_requests(); }

} // namespace tollary::plugin::dramsey3
