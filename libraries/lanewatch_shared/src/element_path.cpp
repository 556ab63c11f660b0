/*
 * Detects edits by comparing snapshots of an element's children with those taken at construction.
 * is_changed answers for the present moment, and when_changed uses it first, then registers
 * callbacks for what comes later. The snapshots are held weakly, so one that has expired also
 * counts as a change.
 */
#include "lanewatch_shared/element_path.hpp"

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::lanewatch {

element_path::element_path() : node_(std::make_unique<trevo::weak_node>()) {}

element_path::element_path(trevo::node const& element)
    : node_(std::make_unique<trevo::weak_node>(element)) {
    if (!element) return;
    path_ = trevo::treeutil::path(element);
    for (trevo::node_impl* c = element->first_child(); c; c = c->next_sibling())
        children_.push_back(c->create_snapshot());
}

// Copies the recorded snapshots instead of taking new ones, so the copy still measures against the
// original moment. A moved-from source has no node_ and yields a path that refers to no node.
element_path::element_path(element_path const& other)
    : node_(std::make_unique<trevo::weak_node>(other.node_ ? *other.node_ : trevo::weak_node())), path_(other.path_),
      children_(other.children_) {}

element_path::~element_path() = default;

bool element_path::is_changed() const {
    trevo::node n = node_ ? node_->try_lock() : trevo::node();
    if (!n) return true;
    if (trevo::treeutil::get_entry(n, path_) != n) return true;
    trevo::node_impl* c = n->first_child();
    // Recorded and present children are walked in step. With A, B recorded, A, B, C is unchanged,
    // while B, A or A alone is changed.
    for (auto const& recorded : children_) {
        if (!c) return true;
        auto snapshot = recorded.lock();
        if (!snapshot || c->create_snapshot() != snapshot) return true;
        c = c->next_sibling();
    }
    return false;
}

namespace {
struct my_notifiers {
    trevo::routebells::notifier disconnected;
    std::vector<trevo::routebells::notifier> subtree;
};
} // namespace

trevo::routebells::notifier element_path::when_changed(std::function<void()> f) const {
    auto record = std::make_shared<my_notifiers>();
    trevo::node n = node_ ? node_->try_lock() : trevo::node();
    // Here f runs before the caller has received the handle.
    if (!n || is_changed()) {
        f();
        return trevo::routebells::notifier(record);
    }
    // The record owns the registrations, so a strong pointer in their callbacks would form a cycle
    // and keep them registered after the handle is dropped.
    std::weak_ptr<my_notifiers> weak = record;
    // Each callback copies what it needs first: resetting the notifiers may
    // destroy the registration whose callback is running.
    record->disconnected = trevo::routebells::on_disconnect(n, [weak, f] {
        auto call = f;
        if (auto r = weak.lock())
            for (auto& s : r->subtree) s.reset();
        call();
    });
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling()) {
        record->subtree.push_back(trevo::routebells::on_subtree_changed(trevo::node(c), [weak, f] {
            auto call = f;
            if (auto r = weak.lock()) {
                for (auto& s : r->subtree) s.reset();
                r->disconnected.reset();
            }
            call();
        }));
    }
    return trevo::routebells::notifier(record);
}

} // namespace tollary::plugin::lanewatch
