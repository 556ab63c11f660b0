#include "trevo/refgraph/refgraph_service.hpp"

#include "graph.hpp"
#include "listeners.hpp"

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
        doc_->remove_document_listener(reader_.get());
        throw;
    }
}

refgraph_service::~refgraph_service() {
    doc_->remove_document_listener(flusher_.get());
    doc_->remove_document_listener(reader_.get());
    flusher_.reset();
    reader_.reset();
    doc_.reset();
    graph_.reset();
}

void refgraph_service::when_complete(node const& n, std::function<void()> const& f) { graph_->observe(n, f, true); }

void refgraph_service::when_incomplete(node const& n, std::function<void()> const& f) {
    graph_->observe(n, f, false);
}

void refgraph_service::dump(std::ostream& os) const { graph_->dump(os); }

void refgraph_service::let_go_on(boost::asio::io_context& io) { graph_->let_go_on(io); }

void refgraph_service::enable_invariant_checks_in_debug() {}

} // namespace tollary::trevo::refgraph
