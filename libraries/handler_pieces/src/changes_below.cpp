/*
 * Latches one flag from the document's events: a reported node counts when it is itself in one
 * set, or when it or an ancestor is in the other.
 */
#include "handler_pieces/changes_below.hpp"

#include "handler_pieces/target_to_make.hpp"

namespace tollary::plugin {

changes_below::changes_below(trevo::document doc) : doc_(std::move(doc)) { doc_->add_document_listener(this); }

changes_below::~changes_below() { stop(); }

void changes_below::stop() {
    // The destructor calls this too, so an earlier stop must not remove the listener twice.
    if (!listening_) return;
    listening_ = false;
    doc_->remove_document_listener(this);
}

void changes_below::watch_reference(trevo::node const& target, trevo::node const& base, std::string const& path) {
    trevo::node const read = target ? target : find_target_in_memory(base, path).existing;
    for (trevo::node_impl const* n = read.get(); n; n = n->parent()) at_.insert(n);
}

void changes_below::heard(trevo::node const& n) {
    // Once set, the flag spares later events the walk up the tree until restart lowers it.
    if (changed_ || !n) return;
    if (at_.count(n.get())) {
        changed_ = true;
        return;
    }
    for (trevo::node_impl const* p = n.get(); p; p = p->parent())
        if (below_.count(p)) {
            changed_ = true;
            return;
        }
}

} // namespace tollary::plugin
