#include "trevo/treeutil/child_snapshot.hpp"

#include "trevo/document_lock.hpp"

namespace tollary::trevo::treeutil {

std::shared_ptr<child_journal> child_journal::of_children(node const& parent) {
    return std::shared_ptr<child_journal>(new child_journal(parent->get_document(), parent));
}

std::shared_ptr<child_journal> child_journal::of_document(document const& doc) {
    return std::shared_ptr<child_journal>(new child_journal(doc, node()));
}

child_journal::child_journal(document doc, node parent) : document_(std::move(doc)), parent_(std::move(parent)) {
    // The children's renames reach the parent's child listeners, and so do
    // the insertions, removals and moves of its children.
    if (parent_)
        parent_->add_child_listener(this);
    else
        document_->add_document_listener(this);
}

child_journal::~child_journal() {
    document_lock lock(document_);
    if (parent_)
        parent_->remove_child_listener(this);
    else
        document_->remove_document_listener(this);
}

node child_journal::find(node const& parent, std::string const& name) const {
    auto const c = changes_.find(parent.get());
    if (c != changes_.end()) {
        if (auto const left = c->second.left_names.find(name); left != c->second.left_names.end())
            return left->second.try_lock();
    }
    // Names are unique among siblings: a child that holds the name and has
    // not come or been renamed since is the one that had it then.
    node found = parent->child(name);
    if (found && c != changes_.end() && c->second.named_since.count(found.get())) found.reset();
    return found;
}

void child_journal::came(node_impl const* parent, node const& child) {
    if (heard(parent)) changes_[parent].named_since.insert(child.get());
}

void child_journal::lost_name(node_impl const* parent, node const& child, std::string const& name) {
    if (!heard(parent)) return;
    changes& c = changes_[parent];
    if (c.named_since.insert(child.get()).second) c.left_names.emplace(name, child);
}

void child_journal::child_inserted(node const& parent, node const& child) { came(parent.get(), child); }

void child_journal::child_removed(node const& parent, node const& child, node const&) {
    lost_name(parent.get(), child, child->get_entry_name());
}

void child_journal::child_replaced(node const& parent, node const& old_child, node const& new_child, node const&) {
    lost_name(parent.get(), old_child, old_child->get_entry_name());
    came(parent.get(), new_child);
}

void child_journal::child_moved(node const& new_parent, node const& child, node const& old_parent,
                                std::string const& old_entry_name, node const&) {
    moved(new_parent, child, old_parent, old_entry_name);
}

void child_journal::child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                                     std::string const& old_entry_name, node const&) {
    // The new parent's listeners hear child_moved, the old one's this, the
    // document's both: each is told once.
    moved(new_parent, child, old_parent, old_entry_name);
}

void child_journal::moved(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name) {
    // A child moved within its parent keeps its name and stays the same.
    if (new_parent == old_parent) return;
    came(new_parent.get(), child);
    if (old_parent) lost_name(old_parent.get(), child, old_entry_name);
}

void child_journal::attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                                      std::string const&) {
    if (name == "name" && n->parent()) lost_name(n->parent(), n, old_value);
}

child_snapshot::child_snapshot(node parent)
    : parent_(std::move(parent)), content_(parent_->create_snapshot()), journal_(child_journal::of_children(parent_)) {}

child_snapshot::child_snapshot(node parent, const_node_data_ptr content, std::shared_ptr<child_journal const> journal)
    : parent_(std::move(parent)), content_(std::move(content)), journal_(std::move(journal)) {}

node child_snapshot::find(std::size_t i) const {
    node_data const& then = *content_->get_children()[i];
    // Unchanged since: its node presents the same content.
    if (node_impl* o = then.owner()) return node(o);
    return journal_->find(parent_, then.get_entry_name());
}

node child_snapshot::live(std::size_t i) const {
    node found = find(i);
    return found && found->parent() == parent_.get() ? found : node();
}

} // namespace tollary::trevo::treeutil
