#pragma once
// The actor of a "tarsel" handler: it does nothing when items run; while
// it lives, its plan manager hears the document's playlist activations
// and the document carries the component "tarsel_" + publish_media_type,
// which tells other plug-ins (assetpoll) that a handler manages that
// media. Built and destroyed on the engine thread under the document lock.
//
// The component is shared by the handlers of one media type: it stays
// until the last of them is withdrawn. The handler's service document
// requests in flight end with it.

#include "tarsel_core/distribution_plan_document.hpp"
#include "tarsel_core/service_document.hpp"

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "sequencer/actor.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class distribution_plan_manager;

class dramsey3 : public schedule::actor_impl {
public:
    // Throws what the plan manager's constructor throws (an invalid
    // publish_media_type).
    dramsey3(plan_document_factory factory, trevo::node const& settings, kerrow::weak_task_serializer serializer,
             std::weak_ptr<kerrow::asyncore> loop, service_document_ptr service);
    ~dramsey3() override;

    std::string const& component_name() const noexcept { return component_name_; }

private:
    kerrow::disposable_ptr registration_;
    service_document_ptr service_;
    trevo::document document_;
    std::string component_name_;
};

} // namespace tollary::plugin::dramsey3
