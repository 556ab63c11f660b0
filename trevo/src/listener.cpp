#include "trevo/listener.hpp"

#include <algorithm>

namespace tollary::trevo {

listener::~listener() = default;

void listener::child_moved_out(node const& old_parent, node const& child, std::string const&,
                               node const& old_previous_sibling) {
    child_removed(old_parent, child, old_previous_sibling);
}

void listener_default_impl::child_inserted(node const&, node const&) {}
void listener_default_impl::child_removed(node const&, node const&, node const&) {}
void listener_default_impl::child_replaced(node const& parent, node const& old_child, node const& new_child,
                                           node const& next_sibling) {
    child_removed(parent, old_child, next_sibling);
    child_inserted(parent, new_child);
}
void listener_default_impl::child_moved(node const&, node const&, node const&, std::string const&, node const&) {}
void listener_default_impl::child_moved_away(node const&, node const&, node const&, std::string const&,
                                             node const&) {}
void listener_default_impl::attribute_changed(node const&, std::string const&, std::string const&,
                                              std::string const&) {}
void listener_default_impl::text_changed(node const&, std::string const&, std::string const&) {}

listener_set::listener_set(listener_set const& other) : entries_(other.entries_), pending_(other.pending_) {
    settle();
}

listener_set& listener_set::operator=(listener_set const& other) {
    if (this != &other) {
        entries_ = other.entries_;
        pending_ = other.pending_;
        iterating_ = 0;
        settle();
    }
    return *this;
}

void listener_set::add(listener* l) {
    if (!l) return;
    if (iterating_)
        pending_.push_back(l);
    else
        entries_.push_back(l);
}

std::uint64_t listener_set::remove(listener* l) {
    std::uint64_t removed = 0;
    if (!l) return 0;
    if (!iterating_) {
        auto it = std::remove(entries_.begin(), entries_.end(), l);
        removed = static_cast<std::uint64_t>(entries_.end() - it);
        entries_.erase(it, entries_.end());
        return removed;
    }
    // Entries stay in place while iterated: empty them.
    for (auto& e : entries_)
        if (e == l) {
            e = nullptr;
            ++removed;
        }
    auto it = std::remove(pending_.begin(), pending_.end(), l);
    removed += static_cast<std::uint64_t>(pending_.end() - it);
    pending_.erase(it, pending_.end());
    return removed;
}

void listener_set::clear() {
    if (iterating_)
        std::fill(entries_.begin(), entries_.end(), nullptr);
    else
        entries_.clear();
    pending_.clear();
}

void listener_set::end_iteration() {
    if (--iterating_ == 0) settle();
}

void listener_set::settle() {
    entries_.erase(std::remove(entries_.begin(), entries_.end(), nullptr), entries_.end());
    entries_.insert(entries_.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

} // namespace tollary::trevo
