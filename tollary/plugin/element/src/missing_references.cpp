/*
 * Walks the elements below a node depth first, following each ref to its target, and collects the
 * paths of refs that lead nowhere.
 */
#include "missing_references.hpp"

#include <unordered_set>
#include <vector>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"

namespace tollary::plugin {

std::set<std::string> missing_references(trevo::node const& n) {
    std::set<std::string> missing;
    std::unordered_set<trevo::node> visited;
    // An explicit stack: chains of references may be long.
    std::vector<trevo::node> pending{n};
    while (!pending.empty()) {
        trevo::node const current = std::move(pending.back());
        pending.pop_back();
        // insert reports false for a node seen before, so a ref back to an ancestor ends here
        // instead of looping.
        if (!current || !visited.insert(current).second) continue;
        std::vector<trevo::node> next;
        for (trevo::node c(current->first_child()); c; c = trevo::node(c->next_sibling())) {
            if (c->type() != trevo::node_types::element_node) continue;
            if (c->name() == "ref") {
                if (trevo::node target = trevo::treeutil::follow_simple_reference(c))
                    next.push_back(target);
                else if (c->get_attribute("ignore_missing") != "yes")
                    missing.insert(trevo::treeutil::path(c));
            }
            // A ref is walked like any other element, whether or not its target was found, since
            // it may have children too.
            next.push_back(c);
        }
        // Walked in document order, as far as the order matters.
        pending.insert(pending.end(), next.rbegin(), next.rend());
    }
    return missing;
}

} // namespace tollary::plugin
