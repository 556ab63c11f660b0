#pragma once

#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::plugin {

// Runs what a reference element points to, as a sub-item of the
// reference's item. An element named "ref" whose target is already at hand
// is followed inside pre; otherwise the run waits, up to five seconds,
// until every reference below the element is resolved.
class ref : public schedule::actor_impl {
public:
    ref(schedule::sequencer const& engine, trevo::node const& settings);
    ~ref() override;

    void pre(schedule::item i) override;

    // Schedules the target of the reference for the item (nothing when
    // there is none).
    void run_reference(schedule::item const& i);

private:
    // Leaves the reference out: one line, the work failed with `text`.
    void refuse(schedule::item const& i, std::string const& text);
    // The target for the item, its attributes set as variables first.
    trevo::node look_up(schedule::item const& i);

    kerrow::logger_ptr logger_;
    kerrow::weak_task_serializer tasks_;
    std::shared_ptr<bool> alive_;
    std::unique_ptr<trevo::refgraph::refgraph_service> graph_;
};

} // namespace tollary::plugin
