#pragma once

// Runs the element of an ID with an action, for front ends that only know
// IDs and actions (device protocols). Rules below the handler settings'
// `element_id_attribute` (`next_element_if`) may send the action to the
// element after the addressed one. Takes no lock: callers hold the
// document lock for the whole call.

#include <memory>
#include <string>
#include <vector>

#include "element_library/runnable_element.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class element_collection;
class generic_element;

// The condition tree below a rule's `condition`: "has_attribute",
// "path_value_is", "or", "and", "not"; a null node and other names hold.
bool evaluate_element_condition(trevo::node const& condition, generic_element const& e);

// One `next_element_if` rule: `condition`, `command` (empty: every
// action) and `when` ("before_trigger" or "after_trigger"; any other text
// applies in neither phase).
class next_element_if_filter {
public:
    explicit next_element_if_filter(trevo::node const& rule);

    bool matches_before(generic_element const& e, std::string const& action) const;
    bool matches_after(generic_element const& e, std::string const& action) const;

private:
    bool matches(std::string const& phase, generic_element const& e, std::string const& action) const;

    trevo::node condition_;
    std::string command_;
    std::string when_ = "after_trigger";
};

// Why the element may not run under the item; empty when it may. A node
// not named "element" always may; an "element" sets `directory` to its
// parent's path and may run when it has a child `plexo` or its
// `master_template` names a node with a child `commands`.
std::string element_refusal(schedule::item const& i, trevo::node const& element);

class command_dispatcher {
public:
    command_dispatcher(trevo::node const& settings, std::shared_ptr<element_collection> collection);

    // Every failure is an element_collection_error (or derived).
    void dispatch(run_context const& context, std::string const& id, std::string const& action,
                  schedule::moment const& when) const;

    std::size_t rule_count() const;

    struct impl;

private:
    std::shared_ptr<impl const> p_;
};

} // namespace tollary::plugin
