/*
 * Remembers which parents below a location a traversal enters, so that repeated searches by name
 * need not read the whole tree again. Taking a location walks its snapshot and stores, for each
 * entered parent, the places and entry numbers of its entered children. The searches then follow
 * those entries and look up the named child in the live nodes. The stored places match the tree
 * only while the location still has the snapshot that was taken, so the check for that belongs
 * before a search.
 */
#include "element_library/traversed_parents.hpp"

namespace tollary::plugin {

bool traversed_parents::holds_for(trevo::node const& location) const {
    // Compares the snapshot pointers, not the contents, so no tree walk is needed. Before the
    // first take there is no snapshot and the answer is false.
    return then_ && location.get() == location_ && location->create_snapshot() == then_;
}

void traversed_parents::take(trevo::node const& location, depth_traversal_decider const& decider) {
    parents_.clear();
    children_read_ = 0;
    location_ = location.get();
    then_ = location->create_snapshot();
    // Read from that content: the tags and places alone, no live node
    // visited but those entered (each content's owner, the live node now).
    std::vector<trevo::node_data const*> contents{then_.get()};
    // Entry 0 is the location itself. From here on parents_ and contents grow together, so one
    // index serves both.
    parents_.push_back({location.get(), {}});
    // Pre-order: each parent's entered children before its next sibling.
    std::vector<std::size_t> stack{0};
    std::vector<std::size_t> found;
    while (!stack.empty()) {
        std::size_t const entry = stack.back();
        stack.pop_back();
        found.clear();
        trevo::child_data_list const& children = contents[entry]->get_children();
        // Counts the children looked at, including those that are not entered.
        children_read_ += children.size();
        for (std::size_t place = 0; place < children.size(); ++place) {
            trevo::node_data const& c = *children[place];
            // A tag on which the decider gives no answer is treated as not entered.
            if (!c.is_parent() || !decider.enters_tag(c.tag_or_text()).value_or(false)) continue;
            // Stores the place among all children and the number the next push_back will give the
            // child, so this must come before that push. Numbers are used because growing the
            // vector may move its elements.
            parents_[entry].entered.emplace_back(place, parents_.size());
            found.push_back(parents_.size());
            parents_.push_back({c.owner(), {}});
            contents.push_back(&c);
        }
        // Pushed in reverse so that the first child is popped first. With children 1 and 2, entry
        // 1 is expanded before entry 2, and its own children get numbers from 3 on.
        for (auto i = found.rbegin(); i != found.rend(); ++i) stack.push_back(*i);
    }
}

trevo::node traversed_parents::first_named(std::string const& name,
                                           std::function<bool(trevo::node const&)> const& accept) const {
    trevo::node first;
    // Before a take there is no entry 0 to start from. Returning false from the callback ends the
    // walk at the first match; without a match the result is a null node.
    if (!parents_.empty()) each_named_below(0, name, accept, [&](trevo::node const& n) {
        first = n;
        return false;
    });
    return first;
}

std::vector<trevo::node> traversed_parents::all_named(std::string const& name,
                                                      std::function<bool(trevo::node const&)> const& accept) const {
    std::vector<trevo::node> all;
    if (!parents_.empty()) each_named_below(0, name, accept, [&](trevo::node const& n) {
        all.push_back(n);
        return true;
    });
    return all;
}

// Reports accepted nodes in document order, at most one per parent, since child() gives a single
// node. The result is false as soon as take asks to stop, and each level passes that on.
bool traversed_parents::each_named_below(std::size_t entry, std::string const& name,
                                         std::function<bool(trevo::node const&)> const& accept,
                                         std::function<bool(trevo::node const&)> const& take) const {
    parent const& p = parents_[entry];
    trevo::node named(p.node->child(name));
    // A refused child is just not reported; the entered subtrees are still searched.
    if (named && !accept(named)) named = trevo::node();
    // The named child comes before the subtrees of the children entered
    // after it (and before its own).
    std::size_t place = std::size_t(-1);
    if (named && !p.entered.empty()) {
        trevo::const_node_data_ptr const content = p.node->create_snapshot();
        place = static_cast<trevo::parent_data const&>(*content).index_of(named->create_snapshot().get(), named.get());
    }
    for (auto const& [at, inner] : p.entered) {
        // With entered children at places 1 and 4 and the named child at 3, the order is subtree
        // 1, the named child, subtree 4. Equality matters when the named child is itself entered:
        // it comes before its own content.
        if (named && place <= at) {
            if (!take(named)) return false;
            // Cleared so that it is not reported again at a later child or at the end.
            named = trevo::node();
        }
        if (!each_named_below(inner, name, accept, take)) return false;
    }
    return !named || take(named);
}

} // namespace tollary::plugin
