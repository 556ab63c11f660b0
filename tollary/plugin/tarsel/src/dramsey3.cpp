#include "dramsey3.hpp"

#include "tarsel_core/distribution_plan_manager.hpp"

#include "kerrow/core/body.hpp"
#include "rundown_ear/multicasters.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

// The document component of one media type: counts the handlers that
// manage it.
class handler_component : public kerrow::body {
public:
    int handlers = 1;
};

void add_component(trevo::document const& document, std::string const& name) {
    trevo::node const root = document.as_node();
    if (auto* existing = dynamic_cast<handler_component*>(root->get_component(name))) {
        ++existing->handlers;
        return;
    }
    root->set_component(name, std::make_shared<handler_component>());
}

void remove_component(trevo::document const& document, std::string const& name) {
    trevo::node const root = document.as_node();
    if (!root) return;
    if (auto* existing = dynamic_cast<handler_component*>(root->get_component(name)))
        if (--existing->handlers > 0) return;
    root->remove_component(name);
}

} // namespace

dramsey3::dramsey3(plan_document_factory factory, trevo::node const& settings,
                   kerrow::weak_task_serializer serializer, std::weak_ptr<kerrow::asyncore> loop,
                   service_document_ptr service)
    : actor_impl(trevo::node()), service_(std::move(service)), document_(settings->get_document()) {
    auto manager = std::make_shared<distribution_plan_manager>(std::move(factory), settings, std::move(serializer),
                                                               std::move(loop), kerrow::get_logger_context());
    registration_ = rundown_ear::add_rundown_ear(document_, manager);
    component_name_ = "tarsel_" + trevo::treeutil::acquire_child_element_text(settings, "publish_media_type", "video");
    add_component(document_, component_name_);
}

dramsey3::~dramsey3() {
    remove_component(document_, component_name_);
    if (registration_) registration_->dispose();
    if (service_) service_->end_requests();
}

} // namespace tollary::plugin::dramsey3
