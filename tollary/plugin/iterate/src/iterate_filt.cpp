/*
 * Steps a position through the document: a state node holds the path of the current node, and each
 * flatten returns that path and stores the following one for the next call. The tree form walks
 * the leaves below a top node, entering groups and passing over nodes marked "skip"; the flat form
 * moves only between siblings. Both look paths up from the settings node and share failure() for
 * most errors. At the end of the walk the state keeps its last position, so further calls return
 * the same path.
 */
#include "iterate_filt.hpp"

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// These small wrappers pass an empty node through, so the walks can chain them without testing
// each step.
trevo::node first_child(trevo::node const& n) { return n ? trevo::node(n->first_child()) : trevo::node(); }
trevo::node last_child(trevo::node const& n) { return n ? trevo::node(n->last_child()) : trevo::node(); }
trevo::node next_sibling(trevo::node const& n) { return n ? trevo::node(n->next_sibling()) : trevo::node(); }
trevo::node previous_sibling(trevo::node const& n) {
    return n ? trevo::node(n->previous_sibling()) : trevo::node();
}
trevo::node parent_of(trevo::node const& n) { return n ? trevo::node(n->parent()) : trevo::node(); }

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

// Gives "" for an empty node or a text node, so callers can compare the result directly.
std::string attribute(trevo::node const& n, char const* name) {
    return is_element(n) ? n->get_attribute(name) : std::string();
}

// A group that the walk goes into rather than handing it out.
bool descendable(trevo::node const& n) {
    // A group without children counts as a leaf and is handed out itself.
    if (!is_element(n) || !n->first_child()) return false;
    std::string const how = n->get_attribute("iterate");
    // Tested before the group checks, so iterate="run" makes even a <group> a single leaf, while
    // "descend" opens an element of another name.
    if (how == "run") return false;
    return how == "descend" || n->get_attribute("presentation") == "group" || n->name() == "group";
}

// Empty only if n has no children. The recursion never meets that case, since a descendable child
// has at least one.
trevo::node last_leaf(trevo::node const& n) {
    trevo::node c = last_child(n);
    if (!c) return c;
    return descendable(c) ? last_leaf(c) : c;
}

// `from` is the node the walk comes from: climbing out of a child, the
// parent is not entered again. The walk ends at the top; a node outside
// the top's subtree ends at the document's edge.
trevo::node next_leaf(trevo::node n, trevo::node const& top, trevo::node from) {
    while (n) {
        // Reached by climbing out of the last leaf, or at once if the walk starts on the top
        // itself.
        if (n == top) return trevo::node();
        // Take group A with a1 and a2, followed by b. From a2 the walk climbs to A with `from` =
        // a2; A is that node's parent, so it is not entered again and its sibling b is returned.
        if (!(from && parent_of(from) == n) && descendable(n)) {
            // Cannot be empty here, since descendable() requires a child.
            trevo::node c = first_child(n);
            if (!descendable(c)) return c;
            from = n;
            n = c;
            continue;
        }
        if (trevo::node s = next_sibling(n)) {
            if (!descendable(s)) return s;
            from = n;
            n = s;
            continue;
        }
        from = n;
        n = parent_of(n);
        if (n && n->type() != trevo::node_types::element_node) return trevo::node();
    }
    return trevo::node();
}

} // namespace

// With no `from`, a start node that is itself a group is entered, and its first leaf comes next.
trevo::node iterate_next_leaf(trevo::node const& n, trevo::node const& top) {
    return next_leaf(n, top, trevo::node());
}

// The mirror walk never enters its start node. With A holding a1 and a2, followed by b, it goes
// from b to a2, then a1; from there it climbs to A, finds nothing before it and ends at the top.
trevo::node iterate_previous_leaf(trevo::node const& start, trevo::node const& top) {
    trevo::node n = start;
    while (n) {
        if (n == top) return trevo::node();
        if (trevo::node p = previous_sibling(n)) {
            if (descendable(p)) {
                if (trevo::node l = last_leaf(p)) return l;
            }
            return p;
        }
        n = parent_of(n);
        if (n && n->type() != trevo::node_types::element_node) return trevo::node();
    }
    return trevo::node();
}

iterate_filt::iterate_filt(schedule::sequencer const&, trevo::node const& settings) : settings_(settings) {
    if (settings_) (void)trevo::treeutil::acquire_child_element_text(settings_, "state_path", "");
}

// Returns the message as well, so a caller can pass it straight on as the filter's output: "x"
// gives the status "warn: x" and the text "[x]".
std::string iterate_filt::failure(std::string const& text) {
    if (settings_) settings_->set_attribute("status", "warn: " + text);
    return "[" + text + "]";
}

std::string iterate_filt::flatten(schedule::item i) {
    trevo::node element = i.element();
    if (!element) return std::string();
    bool const reverse = element->get_attribute("direction") == "reverse";
    trevo::node first = first_child(element);
    // Only the first child decides the form. Any other content is flattened as a whole into a
    // state path.
    if (is_element(first) && (first->name() == "statepath" || first->name() == "topstate"))
        return tree_form(i, element, reverse);
    return flat_form(i, element, reverse);
}

std::string iterate_filt::tree_form(schedule::item const& i, trevo::node const& element, bool reverse) {
    trevo::node statepath, topstate;
    trevo::node const first = first_child(element);
    trevo::node const second = next_sibling(first);
    // The two may come in either order, but only among the first two children. A repeated name
    // keeps the first one and leaves the other unset, which ends in the error below.
    for (trevo::node const& c : {first, second}) {
        if (!is_element(c)) continue;
        if (c->name() == "statepath" && !statepath) statepath = c;
        if (c->name() == "topstate" && !topstate) topstate = c;
    }
    if (!second || !statepath || !topstate) return "Incorrect parameters for iterate";

    // Two lookups follow: if the statepath gives "/state/pos" and that node holds "/show/a", then
    // /show/a is the current node.
    std::string const state_path = i.flatten_children(statepath);
    if (state_path.empty()) return failure("iterate state is invalid - no node specified");
    trevo::node state = trevo::treeutil::get_entry(settings_, state_path);
    if (!state) return failure("iterate state is invalid - no state node");
    std::string const current_path = i.flatten_children(state);
    if (current_path.empty()) return failure("iterate state is invalid - empty state.");
    trevo::node current = trevo::treeutil::get_entry(settings_, current_path);
    if (!current) return failure("iterate state is invalid - cannot find node");

    // The top is found through the same two steps. An empty result at any of them leaves `top`
    // empty, and one message covers them all.
    std::string const top_state_path = i.flatten_children(topstate);
    trevo::node top_state =
        top_state_path.empty() ? trevo::node() : trevo::treeutil::get_entry(settings_, top_state_path);
    std::string const top_path = top_state ? i.flatten_children(top_state) : std::string();
    trevo::node top = top_path.empty() ? trevo::node() : trevo::treeutil::get_entry(settings_, top_path);
    if (!top) return failure("iterate state is invalid - cannot find top node");

    auto step = [&](trevo::node const& from) {
        return reverse ? iterate_previous_leaf(from, top) : iterate_next_leaf(from, top);
    };
    trevo::node found = step(current);
    while (found && attribute(found, "iterate") == "skip") found = step(found);
    // If the walk has ended, the state is left as it was.
    if (found) trevo::treeutil::set_simple_text(state, trevo::treeutil::path(found));
    // The path from before the step, so the first call gives the starting node itself.
    return current_path;
}

std::string iterate_filt::flat_form(schedule::item const& i, trevo::node const& element, bool reverse) {
    std::string state_path = i.flatten_children(element);
    // An empty element falls back to the state_path setting, with /state/iterate as the default.
    if (state_path.empty() && settings_)
        state_path = trevo::treeutil::acquire_child_element_text(settings_, "state_path", "/state/iterate");
    trevo::node state = trevo::treeutil::get_entry(settings_, state_path);
    if (!state) return failure("cannot find state node");
    std::string const current_path = i.flatten_children(state);
    if (current_path.empty()) return failure("iterate state is invalid - no node specified");
    trevo::node current = trevo::treeutil::get_entry(settings_, current_path);
    if (!current) return failure("iterate state is invalid - cannot find node");
    trevo::node next = reverse ? previous_sibling(current) : next_sibling(current);
    // At the last sibling, or the first in reverse, the position stays where it is instead of
    // wrapping round.
    if (!next) next = current;
    trevo::treeutil::set_simple_text(state, trevo::treeutil::path(next));
    return current_path;
}

} // namespace tollary::plugin
