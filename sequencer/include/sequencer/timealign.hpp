#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "kerrow/core/body.hpp"
#include "sequencer/active_item.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/timeline.hpp"
#include "trevo/node.hpp"

// Time alignment: a child element whose `begin` and `end` attributes hold
// time patterns runs only inside the windows they define (a window opens
// at a time matching `begin` and closes at the first time after it that
// matches `end`). The time-align handler adds each child with
// timealign_add_interval; every addition plans a re-evaluation item, a
// sub-item of the handler's item tagged with timealign_child_tag, which
// comes back to the handler's pre phase at the window's next change and is
// passed to reevaluate_child. `matchdata`, attached as the handler item's
// data, re-adds children as their attributes change or as they are
// inserted. Every addition records its cause in the item's variable
// `cause`. Faults are reported on standard error and leave the child
// unstarted. Engine thread, document lock held.

namespace tollary::schedule {

// The handler data of a re-evaluation item.
class timealign_child_tag : public kerrow::body {};

// One child of a time-align item while it is being added.
class timealign_child : public timeline_child {
public:
    // The re-evaluation item is the parent's sub-item for the child
    // element; the child's item is below it.
    timealign_child(item parent, trevo::node child_element);

    // The parent is active, the child is an element, and when the setting
    // `attribute` names an attribute, the child has it with the value
    // "carousel".
    bool is_eligible(trevo::node settings);
    // An "interval" element starts its children under the parent;
    // anything else starts as a timeline child.
    void schedule(moment m);
    // Tags the re-evaluation item and queues it for the second `t` (since
    // 1970) in the pre queue.
    void prepare_reevaluation_parent(std::int64_t t);

    item reevaluation_item;
};

// Adds the child: starts it when its window is open at the later of `m`
// and now, plans its re-evaluation at the window's next change, and, when
// the child has an `end`, moves `to_finish` to the post queue.
void timealign_add_interval(timealign_child& child, trevo::node settings, moment m, item to_finish);
// Sets `cause` on the time-align item and adds the child element.
void timealign_add_interval(item const& timealign_item, trevo::node const& settings,
                            trevo::node const& child_element, std::string const& cause, moment m, item to_finish);
// The same at the time-align item's own moment, finishing nothing.
void timealign_add_interval(item const& timealign_item, trevo::node const& settings,
                            trevo::node const& child_element, std::string const& cause);

// A re-evaluation item came back: adds its child again (cause
// "reschedule") at its moment and finishes the re-evaluation item.
void reevaluate_child(item reevaluation_item, trevo::node settings);

// The time-align item's listener: re-adds a child when its `begin`, `end`,
// `start_ttl` (copied into `ttl` first) or the configured attribute
// changes, when `schedule_next_<attribute>` of the element names it, or
// when it is inserted.
//
// While the handler adds the children that were there at its pre (in
// pieces), the additions the changes heard meanwhile call for are held
// back, to come after them as they would after a pre done at once: a child
// once, at the place and with the cause of its last change; one that
// leaves the element lets go of its own (what is held is bounded by the
// children).
class matchdata : public kerrow::body, public active_item {
public:
    matchdata(trevo::node settings, schedule::item timealign_item);
    ~matchdata() override;

    // From now on the additions are held back.
    void hold_back();
    // Makes the first addition held back; false when none is left, and
    // holding back has ended.
    bool add_held_back();
    // Ends holding back, letting go of what is held (the pre ended
    // otherwise: failed, deactivated).
    void drop_held_back() noexcept;

    void attribute_changed(schedule::item i, trevo::node element, std::string const& name,
                           std::string const& old_value, std::string const& new_value) override;
    void child_attribute_changed(schedule::item i, trevo::node child, std::string const& name,
                                 std::string const& old_value, std::string const& new_value) override;
    void child_inserted(schedule::item i, trevo::node child) override;
    void child_removed(schedule::item i, trevo::node child) override;

    trevo::node settings;
    // The time-align item, held weakly: this is that item's own data.
    weak_item item;

private:
    // One addition: `renew` ends the child's running sub-items first.
    struct addition {
        trevo::node child;
        std::string cause;
        bool renew = false;
    };
    // Ends the child's running sub-items and adds it again.
    void cause_add_interval(trevo::node const& child, std::string const& cause);
    void reschedule(trevo::node const& child);
    // Made now, or held back.
    void add(addition a);
    void make(addition const& a) const;

    bool holding_back_ = false;
    std::list<addition> held_; // in the order heard
    std::unordered_map<trevo::node_impl const*, std::list<addition>::iterator> held_by_child_;
};

// <timealign/>: a candidate with both `begin` and `end` is used inside its
// window; one with neither is used; one with only one of them is used and
// reported on standard error. Takes no child filters.
class timealign_filter : public node_filter_impl {
public:
    bool use_node(item i, trevo::node n, moment m) override;
    use_window next_use(item i, trevo::node n, moment m) override;
    void add_child(node_filter child) override;
};

} // namespace tollary::schedule
