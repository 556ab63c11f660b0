#pragma once

#include <memory>
#include <set>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/refgraph_service.hpp"

namespace tollary::plugin {

// Turns an element into a call of /logic/element/run, with the element's
// path, directory, attributes and playlist environment as item variables
// and the command in `command`. An element outside any playlist entry
// waits, up to five seconds, until every reference below it is resolved.
class element : public schedule::actor_impl {
public:
    element(schedule::sequencer const& engine, trevo::node const& settings);
    ~element() override;

    void pre(schedule::item i) override;

    void run_command(schedule::item const& i);

private:
    void take(schedule::item const& i);
    void copy_attributes_to_context(schedule::item const& i) const;
    void run_element_logic(schedule::item const& i);
    void copy_to_temp_element(schedule::item const& i);
    void run_create_load(schedule::item const& i);
    void delay_until_complete(schedule::item const& i);

    kerrow::logger_ptr logger_;
    kerrow::weak_task_serializer tasks_;
    std::unique_ptr<trevo::refgraph::refgraph_service> graph_;
    std::shared_ptr<bool> alive_;
    std::set<std::string> ignored_attributes_;
};

// Whether the item runs a playlist entry, itself or through the `ref`
// elements of the items above it.
bool in_cuecard_entry(schedule::item i);

} // namespace tollary::plugin
