/*
 * Turns the document's different change events into one callback that names the element concerned
 * and, for an attribute, its name. The events pass through one gate, which drops them while the
 * work itself is writing. Registration lasts from constructor to destructor.
 */
#include "handler_pieces/writes_meanwhile.hpp"

#include <utility>

namespace tollary::plugin {

writes_meanwhile::writes_meanwhile(trevo::document doc, heard on_change)
    : doc_(std::move(doc)), on_change_(std::move(on_change)) {
    // Comes after the members are set, so an event finds the callback in place.
    doc_->add_document_listener(this);
}

writes_meanwhile::~writes_meanwhile() { doc_->remove_document_listener(this); }

void writes_meanwhile::tell(trevo::node const& n, std::string const* attribute) const {
    // own_ is a count, not a flag, so nested own_write guards work: with two alive, the end of the
    // inner leaves 1 and changes stay untold.
    if (own_ == 0 && n && on_change_) on_change_(n, attribute);
}

void writes_meanwhile::child_inserted(trevo::node const& parent, trevo::node const&) { tell(parent); }
void writes_meanwhile::child_removed(trevo::node const& parent, trevo::node const&, trevo::node const&) {
    tell(parent);
}
void writes_meanwhile::child_replaced(trevo::node const& parent, trevo::node const&, trevo::node const&,
                                      trevo::node const&) {
    tell(parent);
}
void writes_meanwhile::child_moved(trevo::node const& new_parent, trevo::node const&, trevo::node const& old_parent,
                                   std::string const&, trevo::node const&) {
    tell(new_parent);
    // A move within one parent, such as a reordering, is told once, not twice.
    if (old_parent != new_parent) tell(old_parent);
}
void writes_meanwhile::child_moved_away(trevo::node const& new_parent, trevo::node const&,
                                        trevo::node const& old_parent, std::string const&, trevo::node const&) {
    tell(new_parent);
    tell(old_parent);
}
void writes_meanwhile::child_moved_out(trevo::node const& old_parent, trevo::node const&, std::string const&,
                                       trevo::node const&) {
    tell(old_parent);
}
void writes_meanwhile::attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                                         std::string const&) {
    tell(n, &name);
}
void writes_meanwhile::text_changed(trevo::node const& text, std::string const&, std::string const&) {
    // The text node's parent is told, as the callback deals in elements; a text without a parent
    // gives null, which tell drops.
    if (text) tell(trevo::node(text->parent()));
}

} // namespace tollary::plugin
