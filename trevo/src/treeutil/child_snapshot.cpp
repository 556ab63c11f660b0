#include "trevo/treeutil/child_snapshot.hpp"

#include "trevo/freed_under_lock.hpp"

namespace tollary::trevo::treeutil {

std::shared_ptr<child_journal> child_journal::make(document doc, node parent, bool two_levels) {
    auto* const made = new child_journal(doc, std::move(parent), two_levels);
    // It listens: it goes under the lock, wherever its last holder lets go.
    return std::shared_ptr<child_journal>(made, [doc = std::move(doc)](child_journal* journal) {
        std::unique_ptr<child_journal> gone(journal);
        free_under_lock(doc, gone);
    });
}

std::shared_ptr<child_journal> child_journal::of_children(node const& parent) {
    return make(parent->get_document(), parent, false);
}

std::shared_ptr<child_journal> child_journal::of_two_levels(node const& parent) {
    return make(parent->get_document(), parent, true);
}

std::shared_ptr<child_journal> child_journal::of_document(document const& doc) { return make(doc, node(), false); }

child_journal::child_journal(document doc, node parent, bool two_levels)
    : document_(std::move(doc)), parent_(std::move(parent)), two_levels_(two_levels),
      children_then_(parent_ ? parent_->number_of_children() : 0) {
    // The children's renames reach the parent's child listeners, and so do
    // the insertions, removals and moves of its children; what happens
    // below them only the document's listeners hear.
    if (parent_ && !two_levels_)
        parent_->add_child_listener(this);
    else
        document_->add_document_listener(this);
}

child_journal::~child_journal() { stop_listening(); }

void child_journal::stop_listening() {
    if (!listening_) return;
    listening_ = false;
    if (parent_ && !two_levels_)
        parent_->remove_child_listener(this);
    else
        document_->remove_document_listener(this);
}

bool child_journal::let_go_of(std::size_t count) {
    stop_listening();
    while (count > 0 && !changes_.empty()) {
        changes& c = changes_.begin()->second;
        --count;
        if (!c.left_names.empty())
            c.left_names.erase(c.left_names.begin());
        else if (!c.named_since.empty())
            c.named_since.erase(c.named_since.begin());
        else if (!c.came_since.empty())
            c.came_since.erase(c.came_since.begin());
        else
            changes_.erase(changes_.begin());
    }
    return changes_.empty();
}

child_journal::changes& child_journal::record_of(node_impl const* parent) {
    changes& c = changes_[parent];
    if (parent == parent_.get() && c.named_since.size() >= sized_after && c.named_since.bucket_count() < children_then_) {
        c.left_names.reserve(children_then_);
        c.named_since.reserve(children_then_);
    }
    return c;
}

bool child_journal::heard(node_impl const* parent) const noexcept {
    if (!parent_ || parent == parent_.get()) return true;
    if (!two_levels_ || !parent) return false;
    if (parent->parent() == parent_.get()) return true;
    // A child of the parent then that has left since: named_since holds it
    // (and those that came, whose children do no harm).
    auto const c = changes_.find(parent_.get());
    return c != changes_.end() && c->second.named_since.count(parent);
}

weak_node child_journal::identity(node const& parent, std::string const& name) const {
    auto const c = changes_.find(parent.get());
    if (c != changes_.end()) {
        if (auto const left = c->second.left_names.find(name); left != c->second.left_names.end())
            return left->second.child;
    }
    // Names are unique among siblings: a child that holds the name and has
    // not come or been renamed since is the one that had it then.
    node_impl* const found = parent->child(name);
    if (!found || (c != changes_.end() && c->second.named_since.count(found))) return {};
    return weak_node(found);
}

weak_node child_journal::child_of_departed(node const& parent, std::string const& name,
                                           std::string const& child_name) const {
    auto const c = changes_.find(parent.get());
    if (c == changes_.end()) return {};
    auto const left = c->second.left_names.find(name);
    if (left == c->second.left_names.end() || left->second.first_child_name != child_name) return {};
    return left->second.first_child;
}

void child_journal::came(node_impl const* parent, node const& child) {
    if (!heard(parent)) return;
    changes& c = record_of(parent);
    c.named_since.insert(child.get());
    c.came_since.insert(child.get());
}

void child_journal::lost_name(node_impl const* parent, node const& child, std::string const& name) {
    if (!heard(parent)) return;
    changes& c = record_of(parent);
    if (!c.named_since.insert(child.get()).second) return;
    departed d{child, {}, {}};
    // Once it is gone its children cannot be asked for: its first child is
    // kept beside it, weakly.
    if (two_levels_ ? parent == parent_.get() : !parent_) {
        if (node_impl* const first = child->type() == node_types::text_node ? nullptr : child->first_child()) {
            d.first_child = weak_node(first);
            d.first_child_name = first->get_entry_name();
        }
    }
    c.left_names.emplace(name, std::move(d));
}

void child_journal::child_inserted(node const& parent, node const& child) { came(parent.get(), child); }

void child_journal::child_removed(node const& parent, node const& child, node const&) {
    lost_name(parent.get(), child, child->get_entry_name());
}

void child_journal::child_moved_out(node const& old_parent, node const& child, std::string const& old_entry_name,
                                    node const&) {
    // Known by the name it had here, whatever the other tree called it.
    lost_name(old_parent.get(), child, old_entry_name);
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
    : parent_(std::move(parent)), content_(parent_->create_snapshot()), journal_(child_journal::of_children(parent_)),
      made_journal_(true) {}

child_snapshot::child_snapshot(node parent, const_node_data_ptr content, std::shared_ptr<child_journal const> journal)
    : parent_(std::move(parent)), content_(std::move(content)), journal_(std::move(journal)) {}

weak_node child_snapshot::identity(std::size_t i) const {
    node_data const& then = *content_->get_children()[i];
    // Unchanged since: its node presents the same content.
    if (node_impl* o = then.owner()) return weak_node(o);
    return journal_->identity(parent_, then.get_entry_name());
}

weak_node child_snapshot::first_child(std::size_t i) const {
    node_data const& then = *content_->get_children()[i];
    if (!then.is_parent() || then.child_count() == 0) return {};
    node_data const& first = *then.get_children()[0];
    if (node_impl* o = first.owner()) return weak_node(o);
    if (node const child = find(i)) return journal_->identity(child, first.get_entry_name());
    return journal_->child_of_departed(parent_, then.get_entry_name(), first.get_entry_name());
}

bool child_snapshot::let_go_of(std::size_t count) {
    if (!made_journal_ || !journal_ || journal_.use_count() > 1) return true;
    // Made non-const by of_children; only this snapshot holds it.
    return const_cast<child_journal&>(*journal_).let_go_of(count);
}

node child_snapshot::live(std::size_t i) const {
    node found = find(i);
    return found && found->parent() == parent_.get() ? found : node();
}

} // namespace tollary::trevo::treeutil
