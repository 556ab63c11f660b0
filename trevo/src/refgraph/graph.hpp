#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "arrival_queue.hpp"
#include "keys.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/fetcher.hpp"
#include "vertex_table.hpp"
#include "watch_tree.hpp"

namespace tollary::trevo::refgraph {

// All bits set: no pending reference can be reached.
inline constexpr std::uint32_t infinite_depth = 0xFFFFFFFFu;

// An observed node: its callbacks, the references inside it and the
// references pointing at it. The depth is the number of subtree hops to the
// nearest pending reference, kept through the best contained reference;
// infinite means complete.
struct subtree_vertex {
    node n;
    std::vector<std::function<void()>> complete;
    std::vector<std::function<void()>> incomplete;
    std::vector<node> incoming;
    std::vector<node> contained;
    std::size_t best = 0;
    std::uint32_t depth = infinite_depth;
    bool updating = false; // cuts cycles; the visit mark of collection
    // No contained reference below this index is pending (but the one
    // whose best is being chosen again), so that choosing the best does
    // not scan the resolved ones each time.
    std::size_t no_pending_below = 0;
};

// A tracked "ref" element.
struct reference_vertex {
    node n;
    node target;
    std::vector<node> containing; // observed nodes whose subtree holds it
    bool valid = true;
    std::vector<std::string> stored; // split path of the last evaluation without target
};

using callback_entry = std::pair<node, std::function<void()>>;

// What left the graph and is not freed yet: vertices taken out of their
// tables (whole, with the handles they hold) and the callbacks of nodes
// that left the document for good. Freeing ten thousand of them takes
// milliseconds, which the change that removed them should not hold.
struct letting_go {
    std::vector<vertex_table<subtree_vertex>::node_type> subtrees;
    std::vector<vertex_table<reference_vertex>::node_type> references;
    std::vector<callback_entry> callbacks;

    std::size_t size() const noexcept { return subtrees.size() + references.size() + callbacks.size(); }
    bool empty() const noexcept { return size() == 0; }
    // Frees at most `n` of them; true once none is left.
    bool step(std::size_t n);
};

// The reference graph of one document. Every operation runs serialised
// with the document's changes (under its lock); callbacks and fetcher calls
// happen only inside flush.
class graph {
public:
    graph(document const& doc, std::unique_ptr<fetcher> f);
    ~graph();
    graph(graph const&) = delete;
    graph& operator=(graph const&) = delete;

    // when_complete (complete true) and when_incomplete.
    void observe(node const& n, std::function<void()> const& f, bool complete);

    // Change handlers of the reader.
    void node_inserted(node const& n);
    void node_removed(node const& parent, node const& n);
    void update();
    // Re-evaluates `ref` at the next update when it is tracked.
    bool mark_dirty_if_tracked(node const& ref);
    // Runs due callbacks, fetches, cancellations and collections.
    void flush();

    bool in_document(node_impl const* n) const noexcept;
    node const& document_node() const noexcept { return doc_node_; }

    // From now on what leaves the graph is freed in pieces on `io` (each
    // under the document lock) when there is much of it; without a loop it
    // is freed at the end of the change that removed it.
    void let_go_on(boost::asio::io_context& io) noexcept { io_ = &io; }

    void dump(std::ostream& os) const;

    // For a graph let go of in pieces (its service no longer follows the
    // document): the fetches cancelled at once, what fell due dropped;
    // then let_go_of drops up to `count` vertices a call, true once none
    // is left. Under the document lock.
    void stop();
    bool let_go_of(std::size_t count);
    std::size_t vertices() const noexcept { return subtrees_.size() + references_.size(); }

private:
    void cancel_fetches();

    struct evaluation {
        bool valid = false;
        node target;
        std::string path;
        std::vector<std::string> components;
    };

    subtree_vertex* find_subtree(node_impl const* n) noexcept;
    subtree_vertex const* find_subtree(node_impl const* n) const noexcept;
    reference_vertex* find_reference(node_impl const* n) noexcept;
    reference_vertex const* find_reference(node_impl const* n) const noexcept;
    bool observed_at_or_above(node_impl const* n) const noexcept;
    // What node_removed's walk of a removed subtree finds, in its order,
    // taken from the graph's own vertices (for a subtree far larger than
    // the graph, whose walk would hold up the engine).
    struct gone_vertex {
        node_impl* n;
        subtree_vertex* s;
        vertex_key key;
        // Told when the walk met it: no child, and a "ref" element then.
        bool leaf = false;
        bool ref = false;
    };
    // The walk of a removed subtree: its observed nodes (not entered, then
    // walked the same way, the last first) and the references that leave
    // with them (also the others when `covered`). False, with the lists
    // unfinished, when it would visit more than `budget` nodes.
    bool walk_removed(node_impl* top, bool covered, std::size_t budget, std::vector<gone_vertex>& gone,
                      std::vector<node>& gone_refs);
    void leaving_vertices(node_impl* top, bool covered, std::vector<node>& gone, std::vector<node>& gone_refs);

    subtree_vertex& acquire_subtree(node const& n);
    void register_reference(node const& r);
    // Adds `r` (tracked) to the contained references of `s`.
    void attach(node const& r, reference_vertex& v, subtree_vertex& s);
    // Makes every observed ancestor of `from` contain `r` (tracked).
    void attach_to_observed_ancestors(node const& r, node_impl* from);
    evaluation evaluate(node const& r) const;
    void reevaluate(node const& r);
    void connect(node const& r, node const& t);
    void disconnect(node const& r);
    void offer(node const& r, std::uint32_t value, subtree_vertex& s);
    void propagate(subtree_vertex& s);
    std::uint32_t value_of(node const& r) const;
    // The value a tracked reference offers at once, without a best chain.
    std::uint32_t current_value(reference_vertex const& v) const;
    void remove_contained(node const& r, reference_vertex& v, node const& s);
    void forget(node const& r);

    bool subtree_collectable(subtree_vertex& s, std::vector<node>& doomed);
    bool reference_collectable(node const& r, std::vector<node>& doomed);
    void collect(std::vector<node> const& doomed);
    // Frees what was let go of meanwhile, or hands it to pieces on the loop.
    void let_go();

    document doc_;
    node doc_node_;
    watch_tree watches_;
    arrival_queue<std::string> fetch_requests_;
    struct nothing {};
    arrival_queue<nothing> cancellations_;
    std::map<node, std::string> outstanding_;
    // Subtrees that may have become collectable, in the order the walk met them.
    arrival_queue<nothing> candidates_;
    std::vector<callback_entry> complete_queue_;
    std::vector<callback_entry> incomplete_queue_;
    std::vector<callback_entry> parked_complete_;
    std::vector<callback_entry> parked_incomplete_;
    // Vertices of nodes that left, parked whole with their callbacks until
    // the update (ahead of the callbacks parked one by one).
    std::vector<vertex_table<subtree_vertex>::node_type> parked_vertices_;
    std::vector<node> dirty_;
    std::unique_ptr<fetcher> fetcher_;
    bool flushing_ = false;
    vertex_table<reference_vertex> references_;
    vertex_table<subtree_vertex> subtrees_;
    letting_go leaving_;
    boost::asio::io_context* io_ = nullptr;
};

} // namespace tollary::trevo::refgraph
