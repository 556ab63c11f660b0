#include "watch_tree.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "../places_below.hpp"

namespace tollary::trevo::refgraph {

std::vector<std::string> split_path(std::string const& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type const slash = text.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

watch_tree::watch_tree(node const& document_node) : document_(document_node) {
    if (node_impl* root = document_->first_child()) set_bound(root_, root);
}

watch_tree::~watch_tree() = default;

void watch_tree::add(node const& ref, std::vector<std::string> const& components) {
    watch_node* w = &root_;
    for (std::size_t i = 1; i < components.size(); ++i) {
        std::string const& c = components[i];
        if (c.empty()) continue;
        std::unique_ptr<watch_node>& slot = w->children[c];
        if (!slot) {
            slot = std::make_unique<watch_node>();
            slot->component = c;
            slot->parent = w;
        }
        watch_node* child = slot.get();
        if (!child->bound && w->bound && w->bound->type() == node_types::element_node) {
            if (node_impl* x = w->bound->child(c)) {
                set_bound(*child, x);
                bind_children(*child, x);
            }
        }
        w = child;
    }
    w->watchers.insert(ref);
    if (w->bound) found_.insert(w);
}

void watch_tree::remove(node const& ref, std::vector<std::string> const& components) {
    watch_node* w = &root_;
    for (std::size_t i = 1; i < components.size(); ++i) {
        std::string const& c = components[i];
        if (c.empty()) continue;
        auto it = w->children.find(c);
        if (it == w->children.end()) return;
        w = it->second.get();
    }
    w->watchers.erase(ref);
    if (w->watchers.empty()) found_.erase(w);
    prune(w);
}

void watch_tree::node_inserted(node const& n) {
    node_impl* parent = n->parent();
    if (!parent) return;
    if (parent == document_.get()) {
        bind_root(n);
        return;
    }
    auto it = by_node_.find(key_of(parent));
    if (it != by_node_.end()) bind(*it->second, n.get());
}

void watch_tree::node_removed(node const& n) {
    auto it = by_node_.find(key_of(n));
    if (it != by_node_.end()) unbind(*it->second);
}

void watch_tree::collect_found(std::vector<node>& out) {
    while (!found_.empty()) {
        watch_node* w = *found_.begin();
        found_.erase(found_.begin());
        if (!w->bound) continue;
        out.insert(out.end(), w->watchers.begin(), w->watchers.end());
        w->watchers.clear();
        prune(w);
    }
}

void watch_tree::bind_root(node const& n) {
    unbind(root_);
    set_bound(root_, n.get());
    // The paths below the root are bound again too, so that watches of
    // content that arrives with a new root element are found.
    bind_children(root_, n.get());
}

void watch_tree::bind(watch_node& w, node_impl* n) {
    auto it = w.children.find(n->get_entry_name());
    if (it == w.children.end()) return;
    watch_node& child = *it->second;
    set_bound(child, n);
    bind_children(child, n);
}

void watch_tree::bind_children(watch_node& w, node_impl* n) {
    if (w.children.empty() || n->type() != node_types::element_node) return;
    // Entry names are unique among siblings, so either side finds the same
    // pairs; the smaller one is walked (a namespace root holds thousands of
    // entries while only a few of them are watched, and the reverse).
    if (n->number_of_children() <= w.children.size()) {
        for (node_impl* k = n->first_child(); k; k = k->next_sibling()) bind(w, k);
        return;
    }
    // Bound in the children's order, as the walk of n's children binds them
    // (the order in which found watchers are handed on).
    std::vector<std::pair<std::size_t, std::pair<watch_node*, node_impl*>>> found;
    for (auto& [component, child] : w.children)
        if (node_impl* x = n->child(component)) found.push_back({places_below(n, x).front(), {child.get(), x}});
    std::sort(found.begin(), found.end());
    for (auto const& [place, pair] : found) {
        set_bound(*pair.first, pair.second);
        bind_children(*pair.first, pair.second);
    }
}

void watch_tree::set_bound(watch_node& w, node_impl* n) {
    if (w.bound.get() == n) return;
    unbind(w); // a stale binding below would name nodes of another place
    w.bound = node(n);
    by_node_[key_of(n)] = &w;
    if (!w.watchers.empty()) found_.insert(&w);
}

void watch_tree::unbind(watch_node& w) {
    if (!w.bound) return;
    by_node_.erase(key_of(w.bound));
    w.bound.reset();
    found_.erase(&w);
    for (auto& [component, child] : w.children) unbind(*child);
}

void watch_tree::prune(watch_node* w) {
    while (w != &root_ && w->watchers.empty() && w->children.empty()) {
        watch_node* parent = w->parent;
        if (w->bound) by_node_.erase(key_of(w->bound));
        found_.erase(w);
        parent->children.erase(w->component); // destroys w
        w = parent;
    }
}

} // namespace tollary::trevo::refgraph
