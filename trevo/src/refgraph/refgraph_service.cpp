/*
 * Ties a graph to a document for as long as the service holds it: the constructor builds the graph
 * and registers a reader and a flusher, and public calls are passed on to the graph. Teardown runs
 * the other way, with both listeners unregistered before anything they use is destroyed. It
 * happens in the destructor or, for a large graph, through take_apart, which hands the graph over
 * to a step function. A null graph_ marks a service already taken apart, on which the forwarding
 * calls do nothing.
 */
#include "trevo/refgraph/refgraph_service.hpp"

#include <utility>

#include "graph.hpp"
#include "listeners.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/freed_under_lock.hpp"

namespace tollary::trevo::refgraph {

refgraph_service::refgraph_service(document const& doc) : refgraph_service(doc, std::make_unique<default_fetcher>()) {}

refgraph_service::refgraph_service(document const& doc, std::unique_ptr<fetcher> f) : doc_(doc) {
    graph_ = std::make_unique<graph>(doc, std::move(f));
    reader_ = std::make_unique<refgraph_reader>(*graph_, doc);
    flusher_ = std::make_unique<refgraph_flusher>(*graph_);
    doc_->add_document_listener(reader_.get());
    try {
        doc_->add_document_listener(flusher_.get());
    } catch (...) {
        // The destructor does not run for a constructor that throws, so without this the document
        // would keep a pointer to a destroyed reader.
        doc_->remove_document_listener(reader_.get());
        throw;
    }
}

refgraph_service::~refgraph_service() {
    // Taken apart: nothing left here.
    if (!graph_) return;
    doc_->remove_document_listener(flusher_.get());
    doc_->remove_document_listener(reader_.get());
    flusher_.reset();
    reader_.reset();
    doc_.reset();
    graph_.reset();
}

void refgraph_service::when_complete(node const& n, std::function<void()> const& f) {
    if (graph_) graph_->observe(n, f, true);
}

void refgraph_service::when_incomplete(node const& n, std::function<void()> const& f) {
    if (graph_) graph_->observe(n, f, false);
}

void refgraph_service::dump(std::ostream& os) const {
    if (graph_) graph_->dump(os);
}

void refgraph_service::let_go_on(boost::asio::io_context& io) {
    if (graph_) graph_->let_go_on(io);
}

void refgraph_service::enable_invariant_checks_in_debug() {}

namespace {

// A stopped graph let go of in pieces; what is left when its holder drops
// the steps (the loop ends first) still goes under the lock.
struct graph_leftover {
    graph_leftover(std::unique_ptr<graph> g, document d) : left(std::move(g)), doc(std::move(d)) {}
    graph_leftover(graph_leftover const&) = delete;
    graph_leftover& operator=(graph_leftover const&) = delete;
    ~graph_leftover() {
        if (left) free_under_lock(doc, left);
    }

    // True once the graph is gone. left is null from then on, so no further call may follow.
    bool step(std::size_t count) {
        if (!left->let_go_of(count)) return false;
        // The rest (watches, queues) goes under the lock too.
        left.reset();
        return true;
    }

    std::unique_ptr<graph> left;
    document doc;
};

} // namespace

// An empty function means that no work remains: there was no graph, or it held at most
// graph_release.at_once vertices and went here.
std::function<bool(std::size_t)> refgraph_service::take_apart(std::shared_ptr<refgraph_service> service) {
    if (!service || !service->graph_) return {};
    service->doc_->remove_document_listener(service->flusher_.get());
    service->doc_->remove_document_listener(service->reader_.get());
    service->flusher_.reset();
    service->reader_.reset();
    // Stopped here whoever else holds it: a small graph goes at once.
    if (service->graph_->vertices() <= graph_release.at_once) {
        service->doc_.reset();
        service->graph_.reset();
        return {};
    }
    service->graph_->stop();
    // The move leaves graph_ null, which turns later calls by other holders, and the destructor,
    // into no-ops.
    auto left = std::make_shared<graph_leftover>(std::move(service->graph_), std::move(service->doc_));
    // std::function needs a copyable callable and graph_leftover is not one, so copies share it
    // through the pointer.
    return [left](std::size_t count) { return left->step(count); };
}

void refgraph_service::release_in_pieces(std::shared_ptr<refgraph_service> service, boost::asio::io_context& io) {
    if (!service) return;
    // Copied first, because take_apart empties the service's doc_ while piece_lock still needs the
    // document.
    document const doc = service->doc_;
    if (auto steps = take_apart(std::move(service)))
        kerrow::steps_in_pieces(
            io, {.what = "a reference graph's release", .sizes = &graph_release, .hold = piece_lock(doc)},
            std::move(steps));
}

} // namespace tollary::trevo::refgraph
