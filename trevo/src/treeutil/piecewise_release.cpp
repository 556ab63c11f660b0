#include "trevo/treeutil/piecewise_release.hpp"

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
        for (node_impl const* c = at->first_child(); c && count < limit; c = c->next_sibling()) {
            ++count;
            pending.push_back(c);
        }
    }
    return count < limit ? count : limit;
}

} // namespace tollary::trevo::treeutil
