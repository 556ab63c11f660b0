#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "keys.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo::refgraph {

// Finds the references whose missing target has come into existence.
//
// A tree of path components below the root element; a watch node is bound
// to the entry its component path names while that entry exists. A
// reference watches the node of its whole path, so it is found exactly
// when the whole path exists. Bound nodes holding watchers are kept in a
// set, so finding them costs nothing where no watched path completed.
// Invariant: the parent of a bound watch node is bound, and every watch
// node but the root has watchers or children.
class watch_tree {
public:
    // Binds the root to the document's current root element, if any.
    explicit watch_tree(node const& document_node);
    ~watch_tree();
    watch_tree(watch_tree const&) = delete;
    watch_tree& operator=(watch_tree const&) = delete;

    // `components` is a split path; its first component (before the
    // leading '/') and empty ones are skipped.
    void add(node const& ref, std::vector<std::string> const& components);
    void remove(node const& ref, std::vector<std::string> const& components);

    // `n` has just been inserted (or renamed) below its parent.
    void node_inserted(node const& n);
    // `n` has just left its parent.
    void node_removed(node const& n);

    // Appends the watchers of every bound watch node and ends their watches.
    void collect_found(std::vector<node>& out);

private:
    struct watch_node {
        std::string component;
        watch_node* parent = nullptr;
        node bound;
        std::set<node> watchers;
        std::map<std::string, std::unique_ptr<watch_node>> children;
    };

    void bind_root(node const& n);
    // Binds w's child named like `n` to it, and so on below.
    void bind(watch_node& w, node_impl* n);
    // Binds w's children to n's children of their names, and so on below,
    // walking whichever of the two is smaller.
    void bind_children(watch_node& w, node_impl* n);
    void set_bound(watch_node& w, node_impl* n);
    void unbind(watch_node& w);
    // Deletes `w` and its ancestors (not the root) while they hold nothing.
    void prune(watch_node* w);

    node document_;
    watch_node root_;
    std::unordered_map<vertex_key, watch_node*> by_node_;
    std::unordered_set<watch_node*> found_;
};

} // namespace tollary::trevo::refgraph
