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
// gone, moved out, its key changed). What a change leaves behind is let go
// of as it goes on: a subtree that leaves the top takes its entries with
// it (given a loop, a large one through a pass over the index in pieces,
// let_go_on), and a few entries per change are looked at besides, so the
// index stays about the size of what it lists. A key lists a node once,
// whatever the order of its departures and returns.
//
// Held as a component of the top (acquire_subtree_index); made under the
// document lock. It listens until it is freed, which happens under the
// lock wherever it goes (freed_under_lock). Changes are heard only in the
// document's tree: an index whose top left the tree holds no longer (it
// may have changed meanwhile unheard), and none is made for a top outside
// the tree.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/body.hpp"
#include "trevo/document.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

// The size from which acquire_subtree_index makes an index: about what one
// walk reads in a tenth of a millisecond.
inline constexpr std::size_t indexed_subtree = 2048;

class subtree_index final : public kerrow::body {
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
    bool complete() const noexcept;

    // Once complete: the nodes below the top whose key is `key` now, in
    // document order.
    std::vector<node> find(std::string const& key);
    // The same as find, in no particular order: for a caller that keeps a
    // few of them and puts those in order (in_document_order).
    std::vector<node> find_in_any_order(std::string const& key);
    // Those whose key begins with `prefix` now, in document order.
    std::vector<node> find_with_prefix(std::string const& prefix);

    // Sorts nodes below the top in document order.
    void in_document_order(std::vector<node>& nodes) const;
    // False once the top has left the document's tree.
    bool holds() const noexcept;
    // Entries kept, stale ones included (tests).
    std::size_t entry_count() const noexcept;

    // From now on, a large subtree that leaves the top is walked only up to
    // `at_once` nodes within the change, and a pass over the index takes
    // out the rest in pieces on `io`, the loop of whoever holds the
    // document lock for the changes (the engine's), each piece under that
    // lock. Without a loop the whole subtree is walked within the change.
    void let_go_on(boost::asio::io_context& io);

private:
    class listening;
    freed_under_lock<listening> state_;
};

// The sizes of the work a removal gives an index that has a loop: up to
// `at_once` nodes of a subtree that leaves the top are looked at within the
// change (their entries taken out), and a pass over up to `at_once` entries
// is made there; more goes in pieces on the loop (a step is an entry).
// Tests make them small and look in between.
struct subtree_index_piece_sizes : kerrow::piece_sizes {
    subtree_index_piece_sizes() : piece_sizes{.at_once = 2048, .steps_per_look = 64} {}
};
inline subtree_index_piece_sizes subtree_index_pieces;

// The index held by `top` under `component`, made on first use with `k`
// (every caller of one component name gives the same keys), made again
// once it no longer holds. Null for a top outside its document's tree, and
// for one with fewer than `smallest` nodes below it and no index yet: a
// walk of those costs little, and each index is one more listener that
// every change of the document calls. Under the lock.
subtree_index* acquire_subtree_index(node const& top, std::string const& component, subtree_index::keys const& k,
                                     std::size_t smallest = indexed_subtree);

} // namespace tollary::trevo
