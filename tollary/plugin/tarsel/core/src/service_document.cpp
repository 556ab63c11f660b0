#include "tarsel_core/service_document.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

class internal_observer : public service_document_observer {
public:
    internal_observer(trevo::node settings, service_document_observer_ptr observer)
        : settings_(std::move(settings)), observer_(std::move(observer)) {}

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

service_document_observer::~service_document_observer() = default;
service_document::~service_document() = default;

service_doc_status_updater::service_doc_status_updater(trevo::node settings, service_document_ptr inner)
    : settings_(std::move(settings)), inner_(std::move(inner)) {}

void service_doc_status_updater::request(schedule::item i, service_document_observer_ptr observer) {
    inner_->request(std::move(i), std::make_shared<internal_observer>(settings_, std::move(observer)));
}

} // namespace tollary::plugin::dramsey3
