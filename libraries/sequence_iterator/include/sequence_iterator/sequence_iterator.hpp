#pragma once

#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Walks the children of an element in document order, each child through
// the iterator the engine gives for it (so a nested iterating element is
// expanded in place, and a plain child comes once). The walk is not
// endless: past the last child it stays exhausted until reset() or a
// successful set_as_next().
//
// The iterator watches its element while it lives, so removing or moving
// children does not lose its place: a removed current child is replaced
// by the one that followed it.
//
// Engine thread, document lock held. The tree callbacks come on the
// changing thread (which holds the lock) and change only the cursor; the
// sub-iterator of a child chosen there is made at the next get_next or
// set_as_next, since making one may add a handler entry to the tree.
class sequence_iterator : public schedule::node_iterator_impl, public trevo::read_only_listener {
public:
    sequence_iterator(schedule::sequencer engine, trevo::node settings, trevo::node element, schedule::item context,
                      kerrow::logger_ptr logger);
    ~sequence_iterator() override;
    sequence_iterator(sequence_iterator const&) = delete;
    sequence_iterator& operator=(sequence_iterator const&) = delete;

    void reset() override;
    bool endless() override { return false; }
    trevo::node get_next(schedule::item i, schedule::node_filter& f) override;
    // The same walk, a child a step (each child's own walk in its steps):
    // out of steps, the cursor stays on the child it was to look at.
    schedule::next_within get_next_within(schedule::item i, schedule::node_filter& f, std::size_t& steps) override;
    // "" resets; "a/b/c" positions on child a and asks a's iterator for
    // "b/c". A name that leads nowhere changes nothing and gives san_failed.
    schedule::san_result set_as_next(std::string const& name) override;
    // Every child of the element.
    void get_monitor_nodes(std::vector<trevo::node>& nodes) override;

    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;

protected:
    // The walk itself, without asking the filter about the element:
    // get_next is this walk behind that question.
    trevo::node next_from_children(schedule::item i, schedule::node_filter& f);
    schedule::next_within next_from_children_within(schedule::item i, schedule::node_filter& f, std::size_t& steps);

private:
    struct cursor {
        trevo::node marker;  // the current child's previous sibling when it was chosen
        trevo::node current; // null before the first child and past the last
        schedule::node_iterator sub;
        bool sub_pending = false; // `sub` is still to be made for `current`
        bool not_started = true;
    };

    void set_current_child(trevo::node const& n, bool make_sub_now = true);
    void advance_to_next_child();
    void make_pending_sub();
    void start_monitoring();

    trevo::node watched_;
    cursor cursor_;
};

} // namespace tollary::plugin
