/*
 * Builds filter trees from document nodes and evaluates them through the node_filter handle.
 * Construction looks for a use_child_if root, makes a filter from its single child by element
 * name, then recurses and hands nested filters to their parent with add_child. An empty handle
 * accepts every node, whereas a malformed root becomes a never filter. Evaluation through a
 * non-empty handle opens a walk_request and forwards to the implementation.
 */
#include "sequencer/node_filter.hpp"

#include <boost/core/demangle.hpp>
#include <functional>
#include <iostream>
#include <map>
#include <typeinfo>

#include "sequencer/node_filters.hpp"
#include "sequencer/timealign.hpp"
#include "sequencer/walk_trail.hpp"

namespace tollary::schedule {

namespace {

// typeid on the reference gives the dynamic class, and cutting after the last colon turns
// tollary::schedule::or_node into or_node. If building the name throws, the exception text stands
// in for it, so error messages can still be made.
std::string class_name_without_namespaces(node_filter_impl const& f) {
    std::string name;
    try {
        name = boost::core::demangle(typeid(f).name());
    } catch (std::exception const& e) {
        return e.what();
    }
    std::size_t const colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

using filter_maker = std::function<node_filter_impl*(trevo::node const&)>;

std::map<std::string, filter_maker, std::less<>> const& filter_makers() {
    // Built on first use and deliberately not destroyed, so the table stays usable during static
    // destruction. Makers that ignore the node build filters without operands; nested filters
    // reach them later through add_child.
    static auto const* makers = new std::map<std::string, filter_maker, std::less<>>{
        {"always", [](trevo::node const&) -> node_filter_impl* { return new always(); }},
        {"never", [](trevo::node const&) -> node_filter_impl* { return new never(); }},
        {"has_attribute", [](trevo::node const& n) -> node_filter_impl* { return new has_attribute(n); }},
        {"has_context", [](trevo::node const& n) -> node_filter_impl* { return new has_context(n); }},
        {"is_element_type", [](trevo::node const& n) -> node_filter_impl* { return new is_element_type(n); }},
        {"path_value_is", [](trevo::node const& n) -> node_filter_impl* { return new path_value_is(n); }},
        {"ref", [](trevo::node const& n) -> node_filter_impl* { return new ref_node_filter(n); }},
        {"or", [](trevo::node const&) -> node_filter_impl* { return new or_node(); }},
        {"and", [](trevo::node const&) -> node_filter_impl* { return new and_node(); }},
        {"not", [](trevo::node const&) -> node_filter_impl* { return new not_node(); }},
        {"timealign", [](trevo::node const&) -> node_filter_impl* { return new timealign_filter(); }},
    };
    return *makers;
}

} // namespace

// -- base --------------------------------------------------------------------

node_filter_impl::~node_filter_impl() = default;

// Turns the answer at m into a {start, end} window, treating it as lasting: {m, infinity} is
// usable from now on, {infinity, m} has no start and has already ended. A filter whose answer
// changes with time needs its own override.
use_window node_filter_impl::next_use(item i, trevo::node n, moment m) {
    if (use_node(std::move(i), std::move(n), m)) return {use_time(m), use_time::infinity()};
    return {use_time::infinity(), use_time(m)};
}

void node_filter_impl::add_child(node_filter child) {
    if (!child.is_null()) children.push_back(std::move(child));
}

void node_filter_impl::add_child(node_filter child, std::uint64_t max) {
    // Checked before the push, so a refused child leaves the list as it was; with a max of 1 the
    // second child throws.
    if (children.size() >= max)
        throw child_not_accepted_error("The filter '" + class_name_without_namespaces(*this) + "' has '" +
                                       std::to_string(children.size()) + "' child nodes, can contain max '" +
                                       std::to_string(max) + "' children.");
    children.push_back(std::move(child));
}

// -- handle ------------------------------------------------------------------

node_filter::node_filter(trevo::node const& n) : node_filter(node_filter().create_child_filter(n)) {}

// An evaluation is one request: the references its filters follow count
// over the whole of it.
bool node_filter::use_node(item i, trevo::node n, moment m) const {
    if (!p_) return true;
    walk_request const request(walk_kind::node_filter);
    return p_->use_node(std::move(i), std::move(n), m);
}

use_window node_filter::next_use(item i, trevo::node n, moment m) const {
    // Matches use_node: no filter means usable from m without end.
    if (!p_) return {use_time(m), use_time::infinity()};
    walk_request const request(walk_kind::node_filter);
    return p_->next_use(std::move(i), std::move(n), m);
}

std::string node_filter::get_filter_class_name() const {
    if (!p_) return "null";
    return class_name_without_namespaces(*p_);
}

// Uses no state of the handle it is called on, so the constructor can call it on a temporary empty
// one.
node_filter node_filter::create_child_filter(trevo::node n) const {
    if (!n) return node_filter(new always());
    // The root is found by entry name and must then carry the tag.
    trevo::node root;
    // The node may be the root itself or hold it as a child entry; a text node is not asked for
    // children.
    if (n->name() == "use_child_if")
        root = n;
    else if (n->type() != trevo::node_types::text_node)
        root = n->child("use_child_if");
    // No root means no condition was set, so everything is accepted; the failures further down
    // reject instead.
    if (!root) return node_filter(new always());
    if (root->name() != "use_child_if") {
        std::cerr << "Invalid root node for filter: '" << root->name() << "'. Must be '"
                  << "use_child_if" << "'.\n";
        return node_filter(new never());
    }
    std::uint64_t const count = root->number_of_children();
    if (count == 1) {
        node_filter made = create_child_filter_for_node(root->first_child());
        // An unknown element name gives a null handle, which would accept every node, so it is
        // replaced by never.
        return made.is_null() ? node_filter(new never()) : made;
    }
    // Zero children also end in never, but without a message.
    if (count > 1)
        std::cerr << "The specified filter is invalid; Supports 1 child."
                  << "Has '" << count << "'\n";
    return node_filter(new never());
}

// -- building ----------------------------------------------------------------

node_filter create_child_filter_for_node(trevo::node n) {
    if (!n) return node_filter();
    std::string const name = n->name();
    auto const maker = filter_makers().find(name);
    if (maker == filter_makers().end()) return node_filter();
    node_filter made(maker->second(n));
    for (trevo::node c = n->first_child(); c; c = c->next_sibling()) {
        node_filter child = create_child_filter_for_node(c);
        // Operand elements such as name, value and path are not in the maker table, so they come
        // back null and are passed over here.
        if (child.is_null()) continue;
        try {
            made.impl()->add_child(std::move(child));
        } catch (child_not_accepted_error const& e) {
            // A refused child is dropped and the parent stays in use: a not with two filter
            // children keeps the first and logs the second.
            std::clog << "Filter type '" << name << "' did not accept the child, giving the following error: "
                      << e.what() << "\n";
        }
    }
    return made;
}

node_filter both_filters(node_filter a, node_filter b) {
    node_filter both(new and_node());
    // The base add_child skips null handles, which loses nothing, since a null filter accepts
    // everything. With both null the empty and_node accepts too.
    both.impl()->add_child(std::move(a));
    both.impl()->add_child(std::move(b));
    return both;
}

} // namespace tollary::schedule
