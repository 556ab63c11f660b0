#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::trevo::treeutil {

// What became of the children of parents since one instant, as far as a
// child_snapshot needs it to find them: which were renamed or left, by
// their names then (also one that another tree renamed as it took it),
// and which came. Listens to one parent's children, to
// those and theirs, or to the whole document (for the snapshots of a
// subtree's levels, all taken at that instant). What it holds grows with
// the changes it hears, not with the children. Made under the document
// lock; freed under it when its last holder lets go (free_under_lock: a
// thread that cannot have the lock leaves it to the next one that takes
// it, and the journal listens until then).
class child_journal final : private read_only_listener {
public:
    // From now on, the children of `parent` (an element or the document
    // node) alone.
    static std::shared_ptr<child_journal> of_children(node const& parent);
    // From now on, the children of `parent` and the children of each of
    // them (also of one that left `parent` since).
    static std::shared_ptr<child_journal> of_two_levels(node const& parent);
    // From now on, every parent of `doc`.
    static std::shared_ptr<child_journal> of_document(document const& doc);
    ~child_journal() override;
    child_journal(child_journal const&) = delete;
    child_journal& operator=(child_journal const&) = delete;

    // The live node that was the child of `parent` called `name` then,
    // wherever it is now; null once it is gone or when no such child was
    // there. `parent` is one the journal listens to.
    node find(node const& parent, std::string const& name) const { return identity(parent, name).try_lock(); }
    // The same as a weak handle, which tells the node also once it is gone
    // (its identity), if the journal heard it go.
    weak_node identity(node const& parent, std::string const& name) const;
    // Of the child of `parent` that was called `name` then and left since,
    // as the journal saw it leave: its first child then if that was called
    // `child_name` (a weak handle: also once gone); null otherwise, and
    // in a journal of one level.
    weak_node child_of_departed(node const& parent, std::string const& name, std::string const& child_name) const;
    // For a journal no one asks any more: stops listening, and lets go of
    // up to `count` of what it heard a call (the record of a parent whose
    // many children left holds each one's identity: freeing it at once
    // held the engine for milliseconds); true once nothing is left.
    // Under the document lock.
    bool let_go_of(std::size_t count);

private:
    child_journal(document doc, node parent, bool two_levels);
    static std::shared_ptr<child_journal> make(document doc, node parent, bool two_levels);

    void child_inserted(node const& parent, node const& child) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void child_moved_out(node const& old_parent, node const& child, std::string const& old_entry_name,
                         node const& old_previous_sibling) override;
    void child_replaced(node const& parent, node const& old_child, node const& new_child,
                        node const& next_sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;

    // An old child renamed or gone since; in a journal that hears its
    // children, with its first child when it left.
    struct departed {
        weak_node child;
        weak_node first_child;
        std::string first_child_name;
    };
    struct changes {
        // Old children renamed or gone since, by their names then; weak, so
        // that a subtree removed meanwhile goes when it would have.
        std::unordered_map<std::string, departed> left_names;
        // Those, and those that came since: a name they hold now does not
        // tell an old child. Compared, never followed.
        std::unordered_set<node_impl const*> named_since;
        std::unordered_set<node_impl const*> came_since;
    };
    bool heard(node_impl const* parent) const noexcept;
    // The record of `parent`'s changes, made when there is none. The
    // parent's, once it names `sized_after` children, has room for all its
    // children then at once: one that grows with them rehashed all it held
    // in one change (3 ms of a group of 10,000 taken apart), one sized at
    // its first change took a table of the parent's size for a rename.
    changes& record_of(node_impl const* parent);
    static constexpr std::size_t sized_after = 1024;
    void came(node_impl const* parent, node const& child);
    void moved(node const& new_parent, node const& child, node const& old_parent, std::string const& old_entry_name);
    // `child` no longer answers to `name` among the children of `parent`:
    // its name then, if it is an old child not renamed or gone before.
    void lost_name(node_impl const* parent, node const& child, std::string const& name);

    void stop_listening();

    document document_;
    node parent_; // null: the whole document
    bool two_levels_ = false;
    bool listening_ = true;
    std::size_t children_then_ = 0; // of parent_
    // By parent; compared, never followed.
    std::unordered_map<node_impl const*, changes> changes_;
};

// The children of a live parent as they were at one instant, for work done
// in pieces with the document lock let go between them: the list is the
// parent's content snapshot (constant time), and each child is resolved to
// its live node when the work reaches it. Each child of that instant is
// found once, in its place then, whatever was moved, renamed or changed
// meanwhile; children that came since are not in the list.
//
// A child whose content is unchanged is still presented by its node (the
// content's owner); a changed one is found by its name at that instant,
// through the journal of what became of the parent's children since.
// Used under the document lock.
class child_snapshot {
public:
    // The children of `parent` (an element or the document node) now, with
    // a journal of its children from now on.
    explicit child_snapshot(node parent);
    // Those of `parent` as `content` held them when `journal` began (a
    // snapshot of an ancestor taken then holds it).
    child_snapshot(node parent, const_node_data_ptr content, std::shared_ptr<child_journal const> journal);

    std::size_t size() const noexcept { return content_->get_children().size(); }
    // Whether child i was an element (not a text) at that instant.
    bool is_element(std::size_t i) const noexcept { return content_->get_children()[i]->is_parent(); }
    // Child i's content at that instant.
    const_node_data_ptr const& content(std::size_t i) const noexcept { return content_->get_children()[i]; }
    // The live node that was child i, wherever it is now; null once it is
    // gone.
    node find(std::size_t i) const { return identity(i).try_lock(); }
    // The same as a weak handle, which tells the node also once it is gone
    // (its identity); null when the journal cannot tell it.
    weak_node identity(std::size_t i) const;
    // The node that was the first child of child i then, as a weak handle;
    // null when it had none. The journal hears the children's children
    // (two levels, or the document).
    weak_node first_child(std::size_t i) const;
    // The same while it is still a child of the parent, else null.
    node live(std::size_t i) const;
    node const& parent() const noexcept { return parent_; }
    std::shared_ptr<child_journal const> const& journal() const noexcept { return journal_; }
    // For a snapshot no one reads any more: the journal it made, unless
    // another holds it too, lets go of up to `count` of what it heard a
    // call (child_journal::let_go_of); true once nothing is left.
    bool let_go_of(std::size_t count);

private:
    node parent_;
    const_node_data_ptr content_;
    std::shared_ptr<child_journal const> journal_;
    bool made_journal_ = false;
};

} // namespace tollary::trevo::treeutil
