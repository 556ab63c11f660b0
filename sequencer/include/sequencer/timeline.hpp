#pragma once

#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

// One child that a handler starts on behalf of its item: the child's item
// below the handler's, and the logic that stands in for the child when the
// child's element (or else the handler's) names one in its `logic`
// attribute. Engine thread, document lock held.
class timeline_child {
public:
    // Finds the logic node.
    timeline_child(item parent, item child);
    // No child and no logic node.
    explicit timeline_child(item parent);

    // Starts the child at `m`: a new item for the logic node below the
    // child's, with the variable `element` holding the child element's
    // path; without logic, the child's item itself.
    void schedule(moment m);

    item parent;
    trevo::node logic_node;
    item child;

protected:
    // The `logic` attribute of the child's element, else of the parent's,
    // resolved from the parent's element; null when empty or unresolved.
    void set_logic_node();
};

// A child of a carousel; no more than a timeline child.
class carousel_child : public timeline_child {
public:
    carousel_child(item carousel, item child) : timeline_child(std::move(carousel), std::move(child)) {}
};

} // namespace tollary::schedule
