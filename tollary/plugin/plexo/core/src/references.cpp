/*
 * Resolves ref elements to the nodes they point at. reference_walk::resolve follows path
 * references one after another and remembers where each chain ended, while a reference that starts
 * with a varnode goes to resolve_environment_reference. A broken or circular chain is reported and
 * gives a null node.
 */
#include "plexo/references.hpp"

#include "trevo/node_identity.hpp"
#include "trevo/treeutil/paths.hpp"

#include <iostream>
#include <unordered_set>
#include <vector>

namespace tollary::plugin::plexocmd {

namespace {

bool is_reference(trevo::node const& n) {
    return n && n->type() == trevo::node_types::element_node && n->name() == "ref";
}

} // namespace

void report_invalid_reference(std::string const& path) {
    std::cerr << "resolve references: Invalid reference to '" << path << "'" << std::endl;
}

// Looks at the very first child, so any node before the varnode makes this an ordinary path
// reference.
bool is_environment_reference(trevo::node const& node) {
    if (!node)
        return false;
    trevo::node_impl* const first = node->first_child();
    return first && first->name() == "varnode";
}

trevo::node resolve_reference(schedule::item item, trevo::node node) {
    trevo::treeutil::walk_budget budget;
    return reference_walk(budget).resolve(item, node);
}

trevo::node reference_walk::resolve(schedule::item const& item, trevo::node const& node) {
    trevo::node current = node;
    // The references followed so far, held so that their identities stay theirs.
    std::vector<trevo::node> chain;
    std::unordered_set<std::uint64_t> seen;
    while (is_reference(current)) {
        std::uint64_t const id = trevo::node_identity(current);
        // The memo is keyed by the node alone, not by the item, and also holds null ends, so a
        // failed chain is not tried again in the same walk.
        if (auto const known = ends_.find(id); known != ends_.end()) {
            current = known->second;
            break;
        }
        // The result ends the chain, even if it is itself a ref.
        if (is_environment_reference(current)) {
            chain.push_back(current);
            current = resolve_environment_reference(item, current);
            break;
        }
        budget_->follow();
        std::string const path = item.flatten_children(current);
        if (!seen.insert(id).second) {
            // A chain back to a reference already followed would never end.
            report_invalid_reference(path);
            current = trevo::node();
            break;
        }
        chain.push_back(current);
        current = trevo::treeutil::get_entry(current, path);
        if (!current)
            report_invalid_reference(path);
    }
    // Each link gets the final end: for a to b to x, both a and b map to x. In a circle of a and
    // b, both map to null.
    for (trevo::node const& link : chain) ends_.emplace(trevo::node_identity(link), current);
    return current;
}

trevo::node resolve_environment_reference(schedule::item const& item, trevo::node const& reference) {
    trevo::node const varnode(reference->first_child());
    std::string name;
    if (trevo::node_impl* const first = varnode->first_child())
        name = first->value(); // an element's value is empty
    trevo::node const environment = item.env_node_ref(name);
    if (!environment)
        std::cerr << "No environment node with name " << name << " found." << std::endl;
    trevo::node const element = item.element();
    if (!element)
        return {};
    auto document = element->get_document();
    // The siblings after the varnode are gathered under one element so that they flatten into a
    // single path, relative to the environment node.
    trevo::node const rest = document->create_element("rest");
    for (trevo::node_impl* s = varnode->next_sibling(); s; s = s->next_sibling())
        rest->insert_before(document->import_node(trevo::node(s)), trevo::node());
    std::string rest_path = schedule::item(item, rest).flatten_children(rest);
    if (!rest_path.empty() && rest_path[0] == '/')
        rest_path.erase(0, 1);
    if (!environment)
        return {};
    return trevo::treeutil::get_entry(environment, rest_path);
}

} // namespace tollary::plugin::plexocmd
