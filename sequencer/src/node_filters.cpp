/*
 * Decides whether a candidate node is usable now, and from when until when. Leaf filters compare
 * an attribute, variable, element name or path text with operands that are flattened anew at each
 * evaluation. The combinations fold their children's answers, while a ref forwards to a filter
 * built from another node of the same document. A window is {start, end}, with {infinity, m}
 * meaning rejected, and next_use has to agree with use_node on that.
 */
#include "sequencer/node_filters.hpp"

#include <algorithm>
#include <iostream>
#include <vector>

#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::schedule {

namespace {

trevo::node child_named(trevo::node const& element, char const* name) {
    // A null result covers a missing element, a text node and an absent child alike, so the
    // filters test their operands just once, when evaluated.
    if (!element || element->type() == trevo::node_types::text_node) return trevo::node();
    return element->child(name);
}

// The text of a filter operand, flattened for the item (plain text without
// an item to flatten for).
std::string operand_text(item const& i, trevo::node const& operand) {
    // A missing operand reads as empty text, so is_element_type without a name does not match a
    // named element.
    if (!operand) return std::string();
    if (!i) return trevo::treeutil::simple_flatten(operand);
    return i.flatten_children(operand);
}

std::string attribute_of(trevo::node const& n, std::string const& name) {
    return n ? n->get_attribute(name) : std::string();
}

} // namespace

// -- leaves ------------------------------------------------------------------

bool always::use_node(item, trevo::node, moment) { return true; }
// A max of 0 refuses every child; create_child_filter_for_node catches the exception and logs it,
// and the filter itself stays in use.
void always::add_child(node_filter child) { node_filter_impl::add_child(std::move(child), 0); }

bool never::use_node(item, trevo::node, moment) { return false; }
void never::add_child(node_filter child) { node_filter_impl::add_child(std::move(child), 0); }

has_attribute::has_attribute(trevo::node const& element)
    : name_node(child_named(element, "name")), value_node(child_named(element, "value")) {}

bool has_attribute::use_node(item i, trevo::node n, moment) {
    std::string const value = attribute_of(n, operand_text(i, name_node));
    // With a value operand the match is exact, and an operand that flattens to nothing matches an
    // attribute that reads as empty. Without one, non-empty text is enough.
    if (value_node) return value == operand_text(i, value_node);
    return !value.empty();
}

void has_attribute::add_child(node_filter child) { node_filter_impl::add_child(std::move(child), 0); }

has_context::has_context(trevo::node const& element)
    : name_node(child_named(element, "name")), value_node(child_named(element, "value")) {}

bool has_context::use_node(item i, trevo::node, moment) {
    // The variable comes from the item; the candidate node plays no part in the answer.
    std::string const value = i.variable(operand_text(i, name_node));
    if (value_node) return value == operand_text(i, value_node);
    return !value.empty();
}

void has_context::add_child(node_filter child) { node_filter_impl::add_child(std::move(child), 0); }

is_element_type::is_element_type(trevo::node const& element) : name_node(child_named(element, "name")) {}

bool is_element_type::use_node(item i, trevo::node n, moment) {
    return n && n->name() == operand_text(i, name_node);
}

void is_element_type::add_child(node_filter child) { node_filter_impl::add_child(std::move(child), 0); }

path_value_is::path_value_is(trevo::node const& element)
    : own_element(element), path_node(child_named(element, "path")), value_node(child_named(element, "value")) {}

bool path_value_is::use_node(item i, trevo::node n, moment) {
    // Operands are checked here and not in the constructor, so an incomplete filter can still be
    // built; it rejects and reports at each evaluation.
    if (!path_node) {
        std::cerr << "path_value_is filter: No path specified.\n";
        return false;
    }
    std::string const path = operand_text(i, path_node);
    // A text candidate has no entries (and the tree refuses it as a base).
    bool const has_entries = n && n->type() != trevo::node_types::text_node;
    trevo::node found = has_entries ? trevo::treeutil::get_entry(n, path) : trevo::node();
    if (!found) {
        std::cerr << "path_value_is filter: No node at path " << path << "\n";
        return false;
    }
    if (!value_node) {
        std::cerr << "path_value_is filter: No value specified.\n";
        return false;
    }
    return trevo::treeutil::get_text_content(found) == operand_text(i, value_node);
}

// -- references --------------------------------------------------------------

ref_node_filter::ref_node_filter(trevo::node const& element) : own_element(element) {}

// Resolved on first evaluation, since the constructor just stores the element; filters that refer
// to each other can therefore be built without endless recursion. A non-null result is cached. The
// never filters returned on failure are not, so the next evaluation looks the path up again.
node_filter ref_node_filter::get_referred_filter() {
    if (!referred.is_null()) return referred;
    trevo::node first = own_element ? trevo::node(own_element->first_child()) : trevo::node();
    if (!first || first->type() != trevo::node_types::text_node) {
        std::cerr << "node filter has non-text child\n";
        return node_filter(new never());
    }
    std::string const path = first->value();
    trevo::node found = trevo::treeutil::get_entry(own_element->get_document().as_node(), path);
    if (!found) {
        std::cerr << "node filter ref-ed path not found: \"" << path << "\"\n";
        return node_filter(new never());
    }
    // Both use_node and next_use put this node on the trail, so it is recorded along with the
    // filter.
    target = found;
    referred = create_child_filter_for_node(found);
    return referred;
}

bool ref_node_filter::leads_back(walk_step const& step) {
    // Refusing a revisited target ends the recursion. If T1 holds a ref to T2 and T2 one to T1,
    // the steps are T1, T2, T1, and the third is turned down.
    if (!step.revisits()) return false;
    // Each evaluation meets it again: told once.
    if (!cycle_told)
        std::cerr << "node filter ref leads back to itself: " << trevo::treeutil::path(own_element) << "\n";
    cycle_told = true;
    return true;
}

bool ref_node_filter::past_bound() const {
    bool tell = false;
    // The call reports through tell whether this refusal should be printed, so being past the
    // bound does not by itself produce a message.
    if (!walk_past_bound(walk_kind::node_filter, tell)) return false;
    if (tell)
        std::cerr << "node filter refs followed more than " << walk_limits::references
                  << " times in one evaluation at: " << trevo::treeutil::path(own_element) << "\n";
    return true;
}

bool ref_node_filter::use_node(item i, trevo::node n, moment m) {
    // Must come before the walk_step, because this call sets target. The step then lives until the
    // forwarded call returns, which lets nested refs find it on the trail.
    node_filter const f = get_referred_filter();
    walk_step const step(walk_kind::node_filter, target);
    if (leads_back(step) || past_bound()) return false;
    return f.use_node(std::move(i), std::move(n), m);
}

use_window ref_node_filter::next_use(item i, trevo::node n, moment m) {
    node_filter const f = get_referred_filter();
    walk_step const step(walk_kind::node_filter, target);
    // The window form of the false that use_node returns for the same two cases.
    if (leads_back(step) || past_bound()) return {use_time::infinity(), use_time(m)};
    return f.next_use(std::move(i), std::move(n), m);
}

// -- combinations ------------------------------------------------------------

bool or_node::use_node(item i, trevo::node n, moment m) {
    for (node_filter const& c : children)
        if (c.use_node(i, n, m)) return true;
    return false;
}

use_window or_node::next_use(item i, trevo::node n, moment m) {
    // Begins as rejected, then takes the earliest start and the latest end. With m = 5, children
    // {10, 20} and {15, infinity} give {10, 20} after the first and {10, infinity} after the
    // second. A rejecting child {infinity, 5} changes neither side.
    use_window result{use_time::infinity(), use_time(m)};
    for (node_filter const& c : children) {
        auto const [start, end] = c.next_use(i, n, m);
        if (!start.infinite && (result.first.infinite || result.first.when > start.when)) result.first = start;
        if (!result.second.infinite && (end.infinite || end.when > result.second.when)) result.second = end;
    }
    return result;
}

bool and_node::use_node(item i, trevo::node n, moment m) {
    for (node_filter const& c : children)
        if (!c.use_node(i, n, m)) return false;
    return true;
}

use_window and_node::next_use(item i, trevo::node n, moment m) {
    // Begins as accepted, then takes the latest start and the earliest end. With m = 5, children
    // {10, 20} and {15, infinity} give {15, 20}. One rejecting child makes the start infinite, and
    // no later child can undo that.
    use_window result{use_time(m), use_time::infinity()};
    for (node_filter const& c : children) {
        auto const [start, end] = c.next_use(i, n, m);
        if (!result.first.infinite && (start.infinite || start.when > result.first.when)) result.first = start;
        if (!end.infinite && (result.second.infinite || result.second.when > end.when)) result.second = end;
    }
    return result;
}

bool not_node::use_node(item i, trevo::node n, moment m) {
    // Without a child there is nothing to negate, and the filter rejects.
    if (children.empty()) return false;
    return !children.front().use_node(std::move(i), std::move(n), m);
}

use_window not_node::next_use(item i, trevo::node n, moment m) {
    if (children.empty()) return {use_time::infinity(), use_time(m)};
    auto const [start, end] = children.front().next_use(std::move(i), std::move(n), m);
    // Swapping the ends negates the window: a child usable over {10, 20} gives {20, 10}, starting
    // where the child ends. The accepted {m, infinity} becomes exactly the rejected {infinity, m}.
    return {end, start};
}

// With a limit of one, front() is the whole operand.
void not_node::add_child(node_filter child) { node_filter_impl::add_child(std::move(child), 1); }

} // namespace tollary::schedule
