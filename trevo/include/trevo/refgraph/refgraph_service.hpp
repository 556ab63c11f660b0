#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/refgraph/fetcher.hpp"

namespace tollary::trevo::refgraph {

class graph;
class refgraph_reader;
class refgraph_flusher;

// Tells when everything a subtree needs is present: the subtree itself and,
// transitively, every subtree its references ("ref" elements whose text is
// an absolute path) point to. One service per document; it follows the
// document through two document listeners and asks its fetcher for the
// targets that are missing.
//
// No lock of its own: calls, the document's changes and the callbacks it
// runs are serialised by the caller (the document lock). Callbacks run at
// most once, either inside when_complete / when_incomplete or at the end
// of a later change of the document, and may change the tree or register
// further callbacks. Destroy the service before disposing its document.
class refgraph_service {
public:
    explicit refgraph_service(document const& doc);
    // Takes ownership of `f` (not null).
    refgraph_service(document const& doc, std::unique_ptr<fetcher> f);
    ~refgraph_service();
    refgraph_service(refgraph_service const&) = delete;
    refgraph_service& operator=(refgraph_service const&) = delete;

    // Calls `f` once nothing below `n` is missing (at once when that holds now).
    // A service taken apart calls nothing.
    void when_complete(node const& n, std::function<void()> const& f);
    // Calls `f` once something below `n` is missing (at once when that holds now).
    // A service taken apart calls nothing.
    void when_incomplete(node const& n, std::function<void()> const& f);

    // Writes the graph in Graphviz form (subtree and reference vertices,
    // their edges and states); changes nothing.
    void dump(std::ostream& os) const;

    // From now on, what a removal takes out of the graph (the vertices of
    // the observed nodes that left, their callbacks) is freed in pieces on
    // `io`, the loop of whoever holds the document lock for the changes,
    // each piece under that lock; it is out of the graph's answers at once.
    // Without a loop it is freed within the change.
    void let_go_on(boost::asio::io_context& io);

    // Kept for callers that switch checks on in debugging builds; checks nothing.
    void enable_invariant_checks_in_debug();

    // Lets go of `service` as its destruction would: it stops following
    // the document at once (no callback runs any more, its fetches are
    // cancelled), also while others still hold it (work queued by its
    // owner that outlives it: they find it taken apart); a graph of more
    // than `graph_release.at_once` vertices is handed back as steps (each
    // call lets go of up to `count` vertices, true once none is left;
    // under the document lock), so that one of a large playlist does not
    // go at once. Empty steps: all gone here.
    static std::function<bool(std::size_t count)> take_apart(std::shared_ptr<refgraph_service> service);
    // The same, those steps done in pieces on `io` (the engine's loop),
    // each under the document lock.
    static void release_in_pieces(std::shared_ptr<refgraph_service> service, boost::asio::io_context& io);

private:
    document doc_;
    std::unique_ptr<graph> graph_;
    std::unique_ptr<refgraph_reader> reader_;
    std::unique_ptr<refgraph_flusher> flusher_;
};

// The sizes of let_go_on's pieces (a step is one vertex or callback freed;
// `between` runs under the lock). Tests make them small and look in between.
struct let_go_piece_sizes : kerrow::piece_sizes {
    let_go_piece_sizes() : piece_sizes{.at_once = 256, .steps_per_look = 64} {}
};
inline let_go_piece_sizes let_go_pieces;

// The sizes of a taken-apart graph's pieces (a step is a vertex's); tests
// make them small.
struct graph_release_sizes : kerrow::piece_sizes {
    graph_release_sizes() : piece_sizes{.at_once = 1024} {}
};
inline graph_release_sizes graph_release;

} // namespace tollary::trevo::refgraph
