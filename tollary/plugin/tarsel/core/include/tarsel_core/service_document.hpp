#pragma once
// The media asset service's service document as the plug-in sees it: the
// address of its distribution plan collection, or why there is none.

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <string>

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
    virtual ~service_document();

    // The name the plan documents call it by.
    void request_service_document(schedule::item i, service_document_observer_ptr observer) {
        request(std::move(i), std::move(observer));
    }
};

using service_document_ptr = std::shared_ptr<service_document>;

// Shows each fetch of the wrapped document in the handler entry's
// `status`: "good: Received service document" or "error: " + the reason,
// written every time, before the caller's observer (when there is one)
// hears the same.
class service_doc_status_updater : public service_document {
public:
    service_doc_status_updater(trevo::node settings, service_document_ptr inner);
    void request(schedule::item i, service_document_observer_ptr observer) override;

private:
    trevo::node settings_;
    service_document_ptr inner_;
};

} // namespace tollary::plugin::dramsey3
