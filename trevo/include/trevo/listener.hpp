#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trevo/node.hpp"

namespace tollary::trevo {

// Receiver of tree changes. Callbacks run synchronously on the changing
// thread, after the change, under the document lock. For every change all
// read-only listeners are called before any read-write listener. A null
// node argument is node::null.
class listener {
public:
    listener() = default;
    listener(listener const&) = default;
    listener& operator=(listener const&) = default;
    virtual ~listener();

    // Asked once, when the listener joins a set (listener_set): the
    // answer holds while it stays there.
    virtual bool is_read_only() const = 0;
    virtual void child_inserted(node const& parent, node const& child) = 0;
    // `sibling`: the child's previous sibling before the removal.
    virtual void child_removed(node const& parent, node const& child, node const& sibling) = 0;
    // `next_sibling`: the replaced child's next sibling.
    virtual void child_replaced(node const& parent, node const& old_child, node const& new_child,
                                node const& next_sibling) = 0;
    virtual void child_moved(node const& new_parent, node const& child, node const& old_parent,
                             std::string const& old_entry_name, node const& old_previous_sibling) = 0;
    virtual void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                                  std::string const& old_entry_name, node const& old_previous_sibling) = 0;
    // `child` left `old_parent` for a parent in another tree, which may
    // have renamed it on the way: it was called `old_entry_name` here.
    // Heard by the old parent's receivers (the new one's hear
    // child_inserted); by default it is child_removed.
    virtual void child_moved_out(node const& old_parent, node const& child, std::string const& old_entry_name,
                                 node const& old_previous_sibling);
    virtual void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                                   std::string const& new_value) = 0;
    virtual void text_changed(node const& text, std::string const& old_text, std::string const& new_text) = 0;
};

// Callbacks that do nothing; child_replaced is reported as child_removed
// (with the next sibling) followed by child_inserted.
class listener_default_impl : public listener {
public:
    void child_inserted(node const& parent, node const& child) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;
};

// Observes only; must not change the tree.
class read_only_listener : public listener_default_impl {
public:
    bool is_read_only() const override { return true; }
};

// May change the tree from its callbacks.
class read_write_listener : public listener_default_impl {
public:
    bool is_read_only() const override { return false; }
};

// The registrations of one place (a node, a node's children, a document).
// Holds raw pointers: whoever registers a listener keeps it alive until it
// has removed it. Adding and removing are safe while the set is being
// notified: additions wait in `pending`, removals empty entries in place,
// and the set settles when the last iteration over it ends.
class listener_set {
public:
    listener_set() = default;
    // A copy leaves out emptied entries and takes the pending ones in.
    listener_set(listener_set const& other);
    listener_set& operator=(listener_set const& other);

    void add(listener* l);
    // Number of registrations removed.
    std::uint64_t remove(listener* l);
    // Drops every registration, also while iterated (entries are emptied
    // in place so that a running iteration ends cleanly).
    void clear();

    bool empty() const noexcept { return entries_.empty() && pending_.empty(); }
    std::size_t entry_count() const noexcept { return entries_.size(); }
    std::size_t pending_count() const noexcept { return pending_.size(); }
    // An entry, or null where it was emptied during an iteration.
    listener* entry(std::size_t i) const noexcept { return entries_[i]; }
    // Whether entry i was read-only when it joined: a notification's two
    // passes call no listener to find out.
    bool read_only_at(std::size_t i) const noexcept { return read_only_[i] != 0; }
    bool is_iterating() const noexcept { return iterating_ != 0; }

    // Iteration bracket used by notification; the set settles when the
    // count returns to 0.
    void begin_iteration() noexcept { ++iterating_; }
    void end_iteration();

    friend bool operator==(listener_set const& a, listener_set const& b) noexcept {
        return a.entries_ == b.entries_ && a.pending_ == b.pending_;
    }

private:
    void settle();

    // Appends `l` to the entries.
    void join(listener* l);

    std::vector<listener*> entries_; // null: emptied during an iteration
    std::vector<std::uint8_t> read_only_; // beside each entry
    std::vector<listener*> pending_;
    std::int32_t iterating_ = 0;
};

} // namespace tollary::trevo
