#include "trevo/treeutil/piecewise_release.hpp"

#include <cstdint>
#include <utility>

namespace tollary::trevo::treeutil {

piecewise_release::piecewise_release(node top) {
    if (top) stack_.push_back(std::move(top));
}

bool piecewise_release::step(std::size_t removals) {
    for (std::size_t done = 0; done < removals && !stack_.empty(); ++done) {
        node const n = stack_.back();
        if (node_impl* last = n->last_child()) {
            node child(last);
            n->remove_child(child);
            // A node somebody else holds is only taken out: its holder
            // keeps it whole, as when a subtree is freed at once, and
            // lets go of it.
            if (child->use_count() > 1) continue;
            // A small branch goes whole, as it is let go of (removing its
            // nodes one by one costs more than freeing them): a story's
            // element and its few entries.
            if (child->first_child()) {
                std::size_t const below = count_descendants(child.get(), small_branch);
                if (below < small_branch) {
                    done += below;
                    continue;
                }
            }
            stack_.push_back(std::move(child));
        } else {
            stack_.pop_back();
        }
    }
    return stack_.empty();
}

std::size_t count_descendants(node_impl const* n, std::size_t limit) {
    if (!n) return 0;
    std::size_t count = 0;
    std::vector<node_impl const*> pending{n};
    while (!pending.empty() && count < limit) {
        node_impl const* at = pending.back();
        pending.pop_back();
        // The count of children says where the list ends: asking the last
        // one for a next sibling costs a look-up of its place.
        std::uint64_t const children = at->number_of_children();
        node_impl const* c = at->first_child();
        for (std::uint64_t i = 0; c && count < limit;) {
            ++count;
            if (c->first_child()) pending.push_back(c);
            if (++i == children) break;
            c = c->next_sibling();
        }
    }
    return count < limit ? count : limit;
}

} // namespace tollary::trevo::treeutil
