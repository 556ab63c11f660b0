/*
 * Tracks the numeric entry names below a node in an interval set, so that a proposed name which is
 * already taken can be replaced by a free number. attach finds the node's listener or installs
 * one; construction scans the existing children, and the child and attribute callbacks then keep
 * numbers_ in step. Groups are followed to any depth, so their members share one number space with
 * the node's direct children. Names that are no 32-bit number are neither tracked nor altered.
 */
#include "element_library/element_name_listener.hpp"

#include <algorithm>
#include <optional>

#include <boost/lexical_cast.hpp>

namespace tollary::plugin {

namespace {

using number_interval = boost::icl::interval<std::uint32_t>;

std::optional<std::uint32_t> as_number(std::string const& name) {
    // lexical_cast reads "-1" as a wrapped unsigned value; a sign is no
    // part of an element number.
    if (name.empty() || name.front() == '-') return std::nullopt;
    // Without an exception for the names that are no number: a group of
    // thousands of them inserted at once threw for each, most of the time
    // of the insertion.
    std::uint32_t number = 0;
    // Fails for a number past 32 bits as well: "4294967295" converts, "4294967296" counts as an
    // ordinary name.
    if (!boost::conversion::try_lexical_convert(name, number)) return std::nullopt;
    return number;
}

bool is_group(trevo::node const& n) {
    return n && n->type() == trevo::node_types::element_node && n->name() == "group";
}

} // namespace

void element_name_listener::attach(std::string& name, trevo::node const& n, std::string const& proposed) {
    auto* found = dynamic_cast<element_name_listener*>(n->get_component("element_name_listener"));
    if (!found) {
        auto installed = std::make_shared<element_name_listener>(n);
        found = installed.get();
        n->set_component("element_name_listener", installed);
        // The constructor subscribes to nested groups only, so the node itself is added here;
        // otherwise later changes among its direct children would go unnoticed.
        found->watch(n);
    }
    name = found->unique_name(proposed);
}

element_name_listener::element_name_listener(trevo::node const& n) {
    for (trevo::node_impl* c : n->children()) child_inserted(n, c);
}

element_name_listener::~element_name_listener() {
    // The references are weak because a watched node may be gone before the listener. Those still
    // alive hold a raw pointer to it and have to drop it now.
    for (trevo::weak_node const& w : watched_)
        if (trevo::node const n = w.try_lock()) n->remove_child_listener(this);
}

void element_name_listener::watch(trevo::node const& n) {
    n->add_child_listener(this);
    watched_.emplace_back(n);
}

void element_name_listener::unwatch(trevo::node const& n) {
    n->remove_child_listener(this);
    watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                  [&](trevo::weak_node const& w) {
                                      trevo::node const live = w.try_lock();
                                      // Sweeps out expired nodes along with the one asked for.
                                      return !live || live == n;
                                  }),
                   watched_.end());
}

// With 1 to 5 and 9 in use, "3" falls in the run 1 to 5 and becomes "6", while "7" comes back as
// it is. Nothing is reserved here: a number becomes taken when a child bearing it is inserted.
std::string element_name_listener::unique_name(std::string const& proposed) const {
    std::optional<std::uint32_t> const number = as_number(proposed);
    if (!number) return proposed;
    auto const run = numbers_.find(*number);
    if (run == numbers_.end()) return proposed;
    // One past the largest number does not fit 32 bits; the decimal text
    // does, and no child can hold it as a number, so it is free.
    return std::to_string(std::uint64_t(boost::icl::last(*run)) + 1);
}

void element_name_listener::add_name(std::string const& name) {
    if (std::optional<std::uint32_t> const number = as_number(name)) numbers_.add(*number);
}

void element_name_listener::remove_name(std::string const& name) {
    if (std::optional<std::uint32_t> const number = as_number(name)) numbers_.subtract(*number);
}

void element_name_listener::child_inserted(trevo::node const&, trevo::node const& child) {
    if (child->type() != trevo::node_types::element_node) return;
    add_name(child->get_entry_name());
    if (!is_group(child)) return;
    watch(child);
    for (trevo::node_impl* c : child->children()) child_inserted(child, c);
}

// Mirrors child_inserted, so that a group leaving the tree takes its nested names and
// subscriptions with it.
void element_name_listener::child_removed(trevo::node const&, trevo::node const& child, trevo::node const&) {
    if (child->type() != trevo::node_types::element_node) return;
    remove_name(child->get_entry_name());
    if (!is_group(child)) return;
    unwatch(child);
    for (trevo::node_impl* c : child->children()) child_removed(child, c, trevo::node());
}

void element_name_listener::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                        trevo::node const&, std::string const&, trevo::node const&) {
    child_inserted(new_parent, child);
}

void element_name_listener::child_moved_away(trevo::node const& new_parent, trevo::node const& child,
                                             trevo::node const&, std::string const&, trevo::node const&) {
    child_removed(new_parent, child, trevo::node());
}

void element_name_listener::attribute_changed(trevo::node const&, std::string const& name,
                                              std::string const& old_value, std::string const& new_value) {
    if (name != "name") return;
    // The old name goes first: a rename from "7" to "07" removes and adds the same 7, and the
    // reverse order would leave it untracked.
    remove_name(old_value);
    add_name(new_value);
}

} // namespace tollary::plugin
