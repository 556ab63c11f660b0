#include "trevo/treeutil/child_snapshot.hpp"

#include "trevo/document_lock.hpp"

namespace tollary::trevo::treeutil {

child_snapshot::child_snapshot(node parent, const_node_data_ptr content)
    : parent_(std::move(parent)), document_(parent_->get_document()),
      content_(content ? std::move(content) : parent_->create_snapshot()) {
    // The children's renames reach the parent's child listeners, and so do
    // the insertions, removals and moves of its children.
    parent_->add_child_listener(this);
}

child_snapshot::~child_snapshot() {
    document_lock lock(document_);
    parent_->remove_child_listener(this);
}

node child_snapshot::find(std::size_t i) const {
    node_data const& then = *content_->get_children()[i];
    // Unchanged since: its node presents the same content.
    if (node_impl* o = then.owner()) return node(o);
    if (auto const left = left_names_.find(then.get_entry_name()); left != left_names_.end())
        return left->second.try_lock();
    // Names are unique among siblings: a child that holds the name and has
    // not come or been renamed since is the one that had it then.
    node found = parent_->child(then.get_entry_name());
    if (found && named_since_.count(found.get())) found.reset();
    return found;
}

node child_snapshot::live(std::size_t i) const {
    node found = find(i);
    return found && found->parent() == parent_.get() ? found : node();
}

void child_snapshot::lost_name(node const& child, std::string const& name) {
    if (named_since_.insert(child.get()).second) left_names_.emplace(name, child);
}

void child_snapshot::child_inserted(node const& parent, node const& child) {
    if (parent == parent_) named_since_.insert(child.get());
}

void child_snapshot::child_removed(node const& parent, node const& child, node const&) {
    if (parent == parent_) lost_name(child, child->get_entry_name());
}

void child_snapshot::child_replaced(node const& parent, node const& old_child, node const& new_child, node const&) {
    if (parent != parent_) return;
    lost_name(old_child, old_child->get_entry_name());
    named_since_.insert(new_child.get());
}

void child_snapshot::child_moved(node const& new_parent, node const& child, node const& old_parent, std::string const&,
                                 node const&) {
    // A child moved within the parent keeps its name and stays the same.
    if (new_parent == parent_ && old_parent != parent_) named_since_.insert(child.get());
}

void child_snapshot::child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                                      std::string const& old_entry_name, node const&) {
    if (old_parent == parent_ && new_parent != parent_) lost_name(child, old_entry_name);
}

void child_snapshot::attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                                       std::string const&) {
    if (name == "name" && n->parent() == parent_.get()) lost_name(n, old_value);
}

} // namespace tollary::trevo::treeutil
