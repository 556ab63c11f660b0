/*
 * Holds the default reactions of listeners and the set that stores them. A set keeps two parallel
 * vectors, the listeners and their read-only marks, and may be changed while it is being iterated.
 * Removals then leave null entries and additions wait in a pending list; when the outermost
 * iteration ends, settle puts both in order.
 */
#include "trevo/listener.hpp"

#include <algorithm>

namespace tollary::trevo {

namespace {

// Drops the entries that `drop` picks, with their read-only marks, keeping
// the order of the rest; how many went.
template <class Drop>
std::uint64_t drop_entries(std::vector<listener*>& entries, std::vector<std::uint8_t>& read_only, Drop drop) {
    // Compacts in place: with A, null, B and a drop of nulls, B and its mark move to index 1, both
    // vectors shrink to two, and the result is 1.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (drop(entries[i])) continue;
        entries[kept] = entries[i];
        read_only[kept] = read_only[i];
        ++kept;
    }
    std::uint64_t const dropped = entries.size() - kept;
    entries.resize(kept);
    read_only.resize(kept);
    return dropped;
}

} // namespace

listener::~listener() = default;

// Unless overridden, a move out of the parent reaches the listener as a plain removal, without the
// string argument.
void listener::child_moved_out(node const& old_parent, node const& child, std::string const&,
                               node const& old_previous_sibling) {
    child_removed(old_parent, child, old_previous_sibling);
}

void listener_default_impl::child_inserted(node const&, node const&) {}
void listener_default_impl::child_removed(node const&, node const&, node const&) {}
// A replacement is split into a removal followed by an insertion, so a listener that handles just
// those two still hears of it. The moves below have no such fallback and do nothing.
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

listener_set::listener_set(listener_set const& other)
    : entries_(other.entries_), read_only_(other.read_only_), pending_(other.pending_) {
    settle();
}

listener_set& listener_set::operator=(listener_set const& other) {
    if (this != &other) {
        entries_ = other.entries_;
        read_only_ = other.read_only_;
        pending_ = other.pending_;
        iterating_ = 0;
        settle();
    }
    return *this;
}

void listener_set::join(listener* l) {
    entries_.push_back(l);
    try {
        // Asked once, on joining; a listener that changes its answer later keeps its old mark. If
        // this throws, the entry is taken back so that both vectors stay equally long.
        read_only_.push_back(l->is_read_only() ? 1 : 0);
    } catch (...) {
        entries_.pop_back();
        throw;
    }
}

void listener_set::add(listener* l) {
    if (!l) return;
    if (iterating_)
        pending_.push_back(l);
    else
        join(l);
}

// Takes out every occurrence of the listener, as add doesn't refuse duplicates, and counts those
// still pending as well.
std::uint64_t listener_set::remove(listener* l) {
    std::uint64_t removed = 0;
    if (!l) return 0;
    if (!iterating_) return drop_entries(entries_, read_only_, [l](listener* e) { return e == l; });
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
    if (iterating_) {
        // The marks stay, since the vectors must keep matching lengths until settle drops the
        // nulls together with their marks.
        std::fill(entries_.begin(), entries_.end(), nullptr);
    } else {
        entries_.clear();
        read_only_.clear();
    }
    pending_.clear();
}

void listener_set::end_iteration() {
    // Iterations may nest: with two running, the first end leaves the count at 1 and the entries
    // in place for the other.
    if (--iterating_ == 0) settle();
}

void listener_set::settle() {
    drop_entries(entries_, read_only_, [](listener* e) { return !e; });
    std::vector<listener*> joining;
    // Emptied before the first join, which calls into the listener; what waited joins behind the
    // surviving entries, in the order of adding.
    joining.swap(pending_);
    for (listener* l : joining) join(l);
}

} // namespace tollary::trevo
