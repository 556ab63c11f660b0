/*
 * Walks an element's children with a cursor made of the current child, its previous sibling and
 * the child's own iterator. Fetching asks that iterator until it has nothing left, then moves the
 * cursor to the next sibling. Positioning by name moves the cursor and hands the rest of the name
 * down. Tree callbacks repair the same cursor when children go or move, leaving the new iterator
 * to be made by the next fetch or positioning.
 */
#include "sequence_iterator/sequence_iterator.hpp"

#include <limits>

#include "sequencer/moment_timer.hpp"
#include "sequencer/node_filter.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

using schedule::san_failed;
using schedule::san_result;

namespace {
// These three give null for null, so stepping past the last child, or working without an element,
// needs no checks in the callers.
trevo::node previous_of(trevo::node const& n) { return n ? trevo::node(n->previous_sibling()) : trevo::node(); }
trevo::node next_of(trevo::node const& n) { return n ? trevo::node(n->next_sibling()) : trevo::node(); }
trevo::node first_of(trevo::node const& n) { return n ? trevo::node(n->first_child()) : trevo::node(); }
} // namespace

// The base gets a copy of `element` and is initialized before `watched_`, so moving from it
// afterwards is safe.
sequence_iterator::sequence_iterator(schedule::sequencer engine, trevo::node settings, trevo::node element,
                                     schedule::item context, kerrow::logger_ptr logger)
    : node_iterator_impl(std::move(engine), std::move(settings), element, std::move(context), std::move(logger)),
      watched_(std::move(element)) {
    start_monitoring();
    reset();
}

sequence_iterator::~sequence_iterator() {
    if (iter_logger && iter_logger->should_log(95)) iter_logger->stream(95) << "Sequence iterator destructor\n";
    // The element was given a bare `this`, so it has to forget it before the cursor is destroyed.
    if (watched_) watched_->remove_listener(this);
}

void sequence_iterator::start_monitoring() {
    if (!watched_) return;
    if (iter_logger && iter_logger->should_log(95))
        iter_logger->stream(95) << "Setting up monitoring on " << trevo::treeutil::path(watched_) << "\n";
    watched_->add_listener(this);
}

// Replaces the whole cursor except `not_started`. A null child leaves no iterator and nothing
// pending, which is the exhausted state.
void sequence_iterator::set_current_child(trevo::node const& n, bool make_sub_now) {
    cursor_.marker = previous_of(n);
    cursor_.current = n;
    cursor_.sub = schedule::node_iterator();
    cursor_.sub_pending = n && !make_sub_now;
    if (n && make_sub_now) cursor_.sub = iter_engine.find_iterator_for(n, context_item, iter_logger);
}

void sequence_iterator::make_pending_sub() {
    if (!cursor_.sub_pending) return;
    cursor_.sub_pending = false;
    if (cursor_.current) cursor_.sub = iter_engine.find_iterator_for(cursor_.current, context_item, iter_logger);
}

// Past the end the current child is null, and so is its next sibling, so an exhausted walk stays
// exhausted.
void sequence_iterator::advance_to_next_child() { set_current_child(next_of(cursor_.current)); }

void sequence_iterator::reset() {
    set_current_child(first_of(watched_));
    // Makes the next fetch choose the first child again, so a child put in front after the reset
    // is still served.
    cursor_.not_started = true;
}

trevo::node sequence_iterator::get_next(schedule::item i, schedule::node_filter& f) {
    std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    return get_next_within(std::move(i), f, unbounded).node;
}

schedule::next_within sequence_iterator::get_next_within(schedule::item i, schedule::node_filter& f,
                                                         std::size_t& steps) {
    schedule::moment const now = iter_engine.get_timer()->now();
    // A refused element gives an empty result and leaves the cursor untouched.
    if (!f.use_node(i, iterated_element, now)) return {};
    return next_from_children_within(i, f, steps);
}

trevo::node sequence_iterator::next_from_children(schedule::item i, schedule::node_filter& f) {
    std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    return next_from_children_within(std::move(i), f, unbounded).node;
}

schedule::next_within sequence_iterator::next_from_children_within(schedule::item i, schedule::node_filter& f,
                                                                   std::size_t& steps) {
    // set_as_next clears this flag on success; otherwise its position would be overwritten here.
    if (cursor_.not_started) {
        set_current_child(first_of(watched_));
        cursor_.not_started = false;
    }
    make_pending_sub();
    // With plain children a and b, the first call returns a. The second finds a's iterator empty,
    // advances and returns b; the third advances to null and leaves the loop.
    while (!cursor_.sub.is_null()) {
        if (steps == 0) return {trevo::node(), true};
        schedule::next_within const r = cursor_.sub.get_next_within(i, f, steps);
        // `more` without a node means the child ran out of steps midway, so the cursor must stay
        // for the next call to resume there.
        if (r.node || r.more) return r;
        advance_to_next_child();
    }
    return {};
}

san_result sequence_iterator::set_as_next(std::string const& name) {
    if (name.empty()) {
        reset();
        return schedule::san_set;
    }
    // "a/b/c" splits into "a" and "b/c"; "a" alone leaves the rest empty.
    std::size_t const slash = name.find('/');
    std::string const head = name.substr(0, slash);
    std::string const rest = slash == std::string::npos ? std::string() : name.substr(slash + 1);

    // A removal may have chosen the current child without making its iterator, which is asked
    // below.
    make_pending_sub();
    if (cursor_.current && cursor_.current->get_entry_name() == head) {
        san_result r = cursor_.sub.set_as_next(rest);
        if (r != san_failed) cursor_.not_started = false;
        return r;
    }

    // The child by its name at once (the element's index of its entry
    // names), its iterator the only one made: a walk of the children by
    // name made one for each child before it.
    if (trevo::node const named = watched_ ? trevo::node(watched_->child(head)) : trevo::node()) {
        // set_current_child overwrites the cursor, so this copy lets a failed attempt put the old
        // position back.
        cursor const kept = cursor_;
        set_current_child(named);
        if (!cursor_.sub.is_null()) {
            san_result r = cursor_.sub.set_as_next(rest);
            if (r != san_failed) {
                cursor_.not_started = false;
                return r;
            }
        }
        cursor_ = kept;
    }
    if (iter_logger && iter_logger->should_log(20))
        iter_logger->stream(20) << "Set as next failed, no subiterator named '" << head << "', element name='" << rest
                                << "'.\n";
    return san_failed;
}

void sequence_iterator::get_monitor_nodes(std::vector<trevo::node>& nodes) {
    if (!watched_) return;
    for (trevo::node_impl* c = watched_->first_child(); c; c = c->next_sibling()) nodes.emplace_back(c);
}

// The removed child's own links are no use, so its follower is found through the marker. With a,
// b, c and b current, the marker a leads to c; with a current, the marker is null and the first
// remaining child is taken.
void sequence_iterator::child_removed(trevo::node const&, trevo::node const& child, trevo::node const&) {
    if (child == cursor_.current) {
        set_current_child(cursor_.marker ? next_of(cursor_.marker) : first_of(watched_), false);
    }
    if (child == cursor_.marker) cursor_.marker = previous_of(cursor_.current);
}

void sequence_iterator::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                         trevo::node const& old_parent, std::string const&,
                                         trevo::node const& old_previous_sibling) {
    if (new_parent == old_parent) {
        // A move within the element keeps the current child and its iterator. If b moves to the
        // end of a, b, c, the marker becomes c.
        if (child == cursor_.current || child == cursor_.marker) cursor_.marker = previous_of(cursor_.current);
        return;
    }
    child_removed(new_parent, child, old_previous_sibling);
}

} // namespace tollary::plugin
