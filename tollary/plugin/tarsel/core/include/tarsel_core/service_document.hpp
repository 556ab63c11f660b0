#pragma once
// The media asset service's service document as the plug-in sees it: the
// address of its distribution plan collection, or why there is none.

#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::dramsey3 {

// Hears the outcome of one request (on the engine thread).
class service_document_observer {
public:
    // The distribution plan collection's URI read from the document.
    virtual void document_received(std::string const& collection_uri) = 0;
    virtual void document_failed(std::string const& reason) = 0;
    virtual ~service_document_observer();

    // The names the plan documents call them by.
    void service_document_received(std::string const& collection_uri) { document_received(collection_uri); }
    void service_document_failed(std::string const& reason) { document_failed(reason); }
};

using service_document_observer_ptr = std::shared_ptr<service_document_observer>;

class service_document {
public:
    // Fetches the document on behalf of the item; the observer may be null.
    virtual void request(schedule::item i, service_document_observer_ptr observer) = 0;
    // Ends every request in flight: each is cancelled and its observer
    // hears nothing more. The handler calls it when it goes (unless
    // overridden, there is nothing to end).
    virtual void end_requests();
    virtual ~service_document();

    // The name the plan documents call it by.
    void request_service_document(schedule::item i, service_document_observer_ptr observer) {
        request(std::move(i), std::move(observer));
    }
};

using service_document_ptr = std::shared_ptr<service_document>;

// Fetches the service document at the configured address: one GET per
// request, bound to a child item of the request's item and sent through
// the plug-in's HTTP client (the observer hears on the engine thread).
// A "200" whose body names a distribution plan collection is received
// with its href; everything else fails with "Failed to retrieve service
// document. Please make sure the uri <uri> is on and the server is
// running. (Internal detail: <detail>)", where the detail is "the
// response is <status> <reason>" for any other status, "no distribution
// plan collection in the response" or the client's text. An address
// whose port is no number fails at once, without traffic: "Could not get
// service document from uri: <uri> (Invalid uri)" (also logged, level
// 20). Nothing is cached or retried. A request in flight holds its receiver
// in the client's transfer and the transfer's handle through its item, so
// end_requests (also run when the object goes) cancels what is still in
// flight; nothing else would end a request to a service that never answers.
class dramsey3_service_document : public service_document {
public:
    // The client is the plug-in's dramsey3_http_client.
    dramsey3_service_document(std::shared_ptr<kerrow::protocols::http::client_interface> client, std::string uri,
                              kerrow::logger_ptr logger);
    ~dramsey3_service_document() override;
    void request(schedule::item i, service_document_observer_ptr observer) override;
    void end_requests() override;

    struct in_flight;

private:
    std::shared_ptr<kerrow::protocols::http::client_interface> client_;
    std::string uri_;
    kerrow::logger_ptr logger_;
    std::vector<in_flight> in_flight_;
};

// Shows each fetch of the wrapped document in the handler entry's
// `status`: "good: Received service document" or "error: " + the reason,
// written every time, before the caller's observer (when there is one)
// hears the same.
class service_doc_status_updater : public service_document {
public:
    service_doc_status_updater(trevo::node settings, service_document_ptr inner);
    void request(schedule::item i, service_document_observer_ptr observer) override;
    void end_requests() override;

private:
    trevo::node settings_;
    service_document_ptr inner_;
};

} // namespace tollary::plugin::dramsey3
