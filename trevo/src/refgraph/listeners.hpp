/*
 * Two listeners keep one graph in step with its document: refgraph_reader reports which nodes
 * came, went or need another look, and refgraph_flusher calls flush() on every callback, whatever
 * its arguments. The reader passes over moves within one parent and attribute or text changes that
 * its filters rule out. Both hold the graph by reference, so it has to outlive them.
 */
#pragma once

#include "graph.hpp"
#include "trevo/listener.hpp"

namespace tollary::trevo::refgraph {

// Brings the graph up to date in the read-only pass of every change, so
// that it is current before any callback or fetch runs.
class refgraph_reader : public listener {
public:
    refgraph_reader(graph& g, document const& doc) : graph_(g), doc_(doc) {}

    bool is_read_only() const override { return true; }
    void child_inserted(node const& parent, node const& child) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    // Takes the child out under its old parent. When the new parent is in the document, update()
    // is left to child_moved, so a move from one parent to another there is seen as one change.
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override;
    // A new "name" takes the node out and puts it in again under the same parent. On a ref
    // element, fallback_ref counts only if the old or new value is empty: "" to "a" marks it
    // dirty, "a" to "b" does not.
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    graph& graph_;
    document doc_;
};

// Runs what fell due (callbacks, fetches, cancellations, collection) in the
// read-write pass, where the tree may be changed again.
class refgraph_flusher : public listener {
public:
    explicit refgraph_flusher(graph& g) : graph_(g) {}

    bool is_read_only() const override { return false; }
    void child_inserted(node const&, node const&) override { graph_.flush(); }
    void child_removed(node const&, node const&, node const&) override { graph_.flush(); }
    void child_replaced(node const&, node const&, node const&, node const&) override { graph_.flush(); }
    void child_moved(node const&, node const&, node const&, std::string const&, node const&) override {
        graph_.flush();
    }
    void child_moved_away(node const&, node const&, node const&, std::string const&, node const&) override {
        graph_.flush();
    }
    void attribute_changed(node const&, std::string const&, std::string const&, std::string const&) override {
        graph_.flush();
    }
    void text_changed(node const&, std::string const&, std::string const&) override { graph_.flush(); }

private:
    graph& graph_;
};

} // namespace tollary::trevo::refgraph
