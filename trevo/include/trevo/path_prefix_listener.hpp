#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/ref_path_listener.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"
#include "trevo/treeutil/preorder.hpp"

namespace tollary::trevo {

// Document listener that turns tree changes into calls on the path
// listeners of the document's path_prefix_mapper, and gives every "ref"
// element whose only child is a text (the referenced path) a
// ref_path_listener as its component "ref".
//
// Register it with add_document_listener on a document that carries a
// mapper. Inserting or naming an entry tells the listeners at and below
// its path that exist in memory (path_inserted); removing or renaming one
// tells every listener at and below its old path (path_removed).
class path_prefix_listener : public read_write_listener {
public:
    path_prefix_listener() = default;
    ~path_prefix_listener() override = default;

    // Gives the "ref" elements of a detached subtree their reference
    // listeners before it enters the tree, so that its insertion, which
    // holds the document lock, only records them: a running order of
    // thousands of references would otherwise have each one's listener
    // made in that one hold. Calls `pause` (trevo::lock_turns) every few
    // references; the subtree must stay the caller's own meanwhile. Each
    // listener keeps "exists" from then on, as it would in the tree.
    // Gives the reference texts in document order, for a
    // known_reference_texts around the insertion (given as connected, the
    // insertion only records them). Nothing is connected in a document
    // without a path_prefix_mapper. Document lock held.
    static std::vector<node> connect_detached_references(node const& top, std::function<void()> const& pause = {});

    // Around the removal of a large subtree on this thread: the removal,
    // one event as ever, only finds the subtree's "ref" elements, and the
    // caller then ends their listeners in pieces (disconnect), with turns
    // of the lock between them, while the subtree stays out of the tree
    // for event listeners to see. A "ref" element that is back in the
    // tree by then keeps its listener. The rest ends at once if the
    // caller never disconnects. A subtree of up to about walk_budget
    // nodes where a node listener would hear a reference's "exists" go
    // has them all ended in its removal, as without this; a larger one is
    // walked in the caller's pieces too (the removal would hold the lock
    // for milliseconds), and such a listener hears it there. Document lock
    // held throughout.
    class removed_references {
    public:
        explicit removed_references(node top);
        ~removed_references();
        removed_references(removed_references const&) = delete;
        removed_references& operator=(removed_references const&) = delete;

        // Ends the listeners found, calling `pause` (trevo::lock_turns)
        // every few of them.
        void disconnect(std::function<void()> const& pause = {});

    private:
        friend class path_prefix_listener;
        // The one in scope on this thread for the removal of `top`.
        static removed_references* for_removal_of(node_impl const* top);

        node top_;
        // The reference texts the removal found, in document order.
        std::vector<node> texts_;
        // The walk for them that the removal left to disconnect, this
        // many nodes between two pauses.
        std::optional<treeutil::piecewise_walk> walk_;
        static constexpr std::size_t walk_piece = 512;
        removed_references* outer_;
    };

    // The same walk a piece at a time, for a caller that gives its turn
    // back between pieces rather than pausing inside the walk (an
    // event-loop handler). The subtree must not change until the walk
    // ends; the walk holds it meanwhile.
    class detached_references {
    public:
        explicit detached_references(node top);
        // At most about `steps` nodes further, a reference counting for
        // four; true once the whole subtree is walked.
        bool step(std::size_t steps);
        // The reference texts found, in document order (once the walk has
        // ended: all of them).
        std::vector<node> take_texts() { return std::move(texts_); }

    private:
        node top_;
        treeutil::preorder_walk walk_; // at the next node to look at
        bool connect_;
        std::vector<node> texts_;
    };

    void child_inserted(node const& parent, node const& child) override;
    void child_removed(node const& parent, node const& child, node const& sibling) override;
    void child_moved(node const& new_parent, node const& child, node const& old_parent,
                     std::string const& old_entry_name, node const& old_previous_sibling) override;
    void child_moved_away(node const& new_parent, node const& child, node const& old_parent,
                          std::string const& old_entry_name, node const& old_previous_sibling) override;
    void attribute_changed(node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(node const& text, std::string const& old_text, std::string const& new_text) override;

private:
    // Tells the listeners at and below the entry's path whose entries exist.
    void path_inserted(document& doc, node const& entry);
    void path_removed(document& doc, std::string const& path);
    static bool is_text_for_ref_node(node const& n);
    void add_ref_path_listener(node const& text);
    void remove_ref_path_listener(node const& text);
    void add_ref_listener_for(node const& ref, std::string const& path);
    void remove_ref_listener_of(node const& ref);
    // The listener part of remove_ref_listener_of: "exists" cleared, the
    // namespace told, the component gone.
    static void end_ref_listener(node const& ref);
    void remember_ref(node const& ref);
    // The elements of reference texts whose listeners are made already.
    void remember_refs(std::vector<node> const& texts);
    void purge_refs();
    // The reference texts below `top` (itself included) whose elements the
    // index holds, in document order.
    std::vector<node> ref_texts_below(node const& top);

    // While a move is reported as a removal from the old parent: the
    // child's entry name there (the new parent may have renamed it).
    std::string const* moved_away_name_ = nullptr;
    // From a move's removal to its insertion: the moved child and the
    // reference texts below it that the removal found, in document order.
    std::optional<std::pair<weak_node, std::vector<node>>> moved_texts_;
    // And the registration numbers their listeners had, by "ref" element:
    // given again, a moved reference keeps its place among its path's
    // listeners, and counts as one of an instant before the move.
    std::unordered_map<node_impl const*, std::uint64_t> moved_numbers_;

    // The "ref" elements given a reference listener (by node; an entry of
    // a node that is gone is dropped when met): the removal of a subtree
    // larger than walk_budget nodes (plus a few per element here) finds
    // its references here rather than by walking it.
    static constexpr std::size_t walk_budget = 4096;
    std::unordered_map<node_impl const*, weak_node> refs_;
    std::size_t refs_after_purge_ = 0;
};

} // namespace tollary::trevo
