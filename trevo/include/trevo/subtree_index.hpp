#pragma once

// The nodes below a top by a key that each node gives from its own state
// (its tag with one attribute, or its text), kept current by a document
// listener, so that a lookup by key reads the few nodes that have it
// instead of every node below the top.
//
// The index is complete and checked: every node below the top whose key is
// k now is listed under k (each subtree that comes below the top is read
// once as it comes, each change of the attribute or text lists the node
// under its new key), and a lookup passes over what no longer holds (a node
// gone, moved out, its key changed). Nothing is done on a removal; what a
// removal leaves behind is let go of a few entries per later change, and at
// each lookup of its key.
//
// Held as a component of the top (acquire_subtree_index); it registers a
// document listener, so it is made and destroyed under the document lock
// (the destructor takes it). Changes are heard only in the document's tree:
// an index whose top left the tree holds no longer (it may have changed
// meanwhile unheard), and none is made for a top outside the tree.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kerrow/core/body.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

// The size from which acquire_subtree_index makes an index: about what one
// walk reads in a tenth of a millisecond.
inline constexpr std::size_t indexed_subtree = 2048;

class subtree_index final : public kerrow::body, private read_only_listener {
public:
    struct keys {
        // The node's key, or none; reads the node alone: its type and tag,
        // and the attribute below or (where that is empty) its text.
        std::function<std::optional<std::string>(node const&)> of;
        // The attribute whose changes change a key; empty: texts' changes do.
        std::string attribute;
    };

    // Listens from now on; the subtree below `top` is read by build.
    subtree_index(node const& top, keys k);
    ~subtree_index() override;
    subtree_index(subtree_index const&) = delete;
    subtree_index& operator=(subtree_index const&) = delete;

    // Reads the subtree below the top, in document order, until the
    // deadline has passed (64 nodes at least), the document's changes
    // heard between two calls (a node moved meanwhile is read where it
    // goes; when the node it goes on from, or one that holds it, moves or
    // leaves, it begins again from the top); true once all is read. Until
    // then nothing may be looked up.
    bool build(std::chrono::steady_clock::time_point deadline);
    bool complete() const noexcept { return complete_; }

    // Once complete: the nodes below the top whose key is `key` now, in
    // document order.
    std::vector<node> find(std::string const& key);
    // Those whose key begins with `prefix` now, in document order.
    std::vector<node> find_with_prefix(std::string const& prefix);

    // Sorts nodes below the top in document order.
    void in_document_order(std::vector<node>& nodes) const;
    // False once the top has left the document's tree.
    bool holds() const noexcept { return !left_; }
    // Entries kept, stale ones included (tests).
    std::size_t entry_count() const noexcept;

private:
    using buckets = std::map<std::string, std::vector<weak_node>, std::less<>>;

    bool below_top(node_impl const* n) const noexcept;
    // While building: whether `n` is where the build goes on from, or holds it.
    bool holds_next(node const& n) const noexcept;
    bool at_or_below_top(node_impl const* n) const noexcept { return n && (n == top_ || below_top(n)); }
    void add_subtree(node const& n);
    void add(node const& n);
    // The nodes of a bucket that still hold its key, appended.
    void collect(buckets::iterator it, std::vector<node>& out);
    // Lets go of a few stale entries, a bucket after the last one looked at.
    void sweep_a_few();

    void child_inserted(node const& parent, node const& child) override;
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;

    document document_;
    // Until the document's dispose, which drops the listeners before the
    // tree and its components.
    std::shared_ptr<dispose_ret> on_dispose_;
    bool listening_ = true;
    // The node that holds the index as its component (alive while it is).
    node_impl* top_;
    bool left_ = false;
    // The build: the next node to read, and whether to begin again.
    node next_;
    bool complete_ = false;
    bool restart_ = false;
    keys keys_;
    buckets buckets_;
    std::size_t entries_ = 0;
    // Where the sweep goes on: a bucket's key and a place in it.
    std::string sweep_key_;
    std::size_t sweep_place_ = 0;
};

// The index held by `top` under `component`, made on first use with `k`
// (every caller of one component name gives the same keys), made again
// once it no longer holds. Null for a top outside its document's tree, and
// for one with fewer than `smallest` nodes below it and no index yet: a
// walk of those costs little, and each index is one more listener that
// every change of the document calls. Under the lock.
subtree_index* acquire_subtree_index(node const& top, std::string const& component, subtree_index::keys const& k,
                                     std::size_t smallest = indexed_subtree);

} // namespace tollary::trevo
