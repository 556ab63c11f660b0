#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"
#include "trevo/node_data.hpp"

namespace tollary::trevo::treeutil {

// The children of a live parent as they were at one instant, for work done
// in pieces with the document lock let go between them: the list is the
// parent's content snapshot (constant time), and each child is resolved to
// its live node when the work reaches it. Each child of that instant is
// found once, in its place then, whatever was moved, renamed or changed
// meanwhile; children that came since are not in the list.
//
// A child whose content is unchanged is still presented by its node (the
// content's owner). A changed one is found by its name at that instant: the
// object listens to the parent's children from the moment it is made, to
// follow those renamed or gone and to tell the nodes that came since from
// the old ones. Made, used and destroyed under the document lock (the
// destructor takes it, so that an object left over goes cleanly).
class child_snapshot final : private read_only_listener {
public:
    // The children of `parent` (an element or the document node) now.
    // `content`: the parent's content when the list was to be taken, if
    // that was earlier (a snapshot of an ancestor holds it); the changes
    // between then and now are not seen, so that a child renamed, replaced
    // or gone in that time may not be found.
    explicit child_snapshot(node parent, const_node_data_ptr content = nullptr);
    ~child_snapshot() override;
    child_snapshot(child_snapshot const&) = delete;
    child_snapshot& operator=(child_snapshot const&) = delete;

    std::size_t size() const noexcept { return content_->get_children().size(); }
    // Whether child i was an element (not a text) at that instant.
    bool is_element(std::size_t i) const noexcept { return content_->get_children()[i]->is_parent(); }
    // Child i's content at that instant.
    const_node_data_ptr const& content(std::size_t i) const noexcept { return content_->get_children()[i]; }
    // The live node that was child i, wherever it is now; null once it is
    // gone.
    node find(std::size_t i) const;
    // The same while it is still a child of the parent, else null.
    node live(std::size_t i) const;
    node const& parent() const noexcept { return parent_; }

private:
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

    // `child` no longer answers to `name`, its name then if it is an old
    // child that had not been renamed or gone before.
    void lost_name(node const& child, std::string const& name);

    node parent_;
    document document_;
    const_node_data_ptr content_;
    // Old children renamed or gone since, by their names then; weak, so
    // that a subtree removed meanwhile goes when it would have.
    std::unordered_map<std::string, weak_node> left_names_;
    // Those, and those that came since: a name they hold now does not tell
    // an old child. Compared, never followed.
    std::unordered_set<node_impl const*> named_since_;
};

} // namespace tollary::trevo::treeutil
