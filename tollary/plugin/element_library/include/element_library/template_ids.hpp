#pragma once

// The graphic template identifiers of one parent's children, each worked
// out once (`graphic_template_identifier`) and kept until a change of the
// tree could alter it, so that a flatten over many siblings of a playlist
// (a cue card looking back, a control list) reads what it read before
// instead of building each element again.
//
// What an identifier is made of, and what forgets it:
// - the child's own subtree: a change in it forgets that child;
// - the parent and the nodes above it (which collection the child is in,
//   the paths that find it), the handlers below /scheduler (what kind of
//   member a child is): a change there forgets every child; a child
//   coming, leaving or renamed below the parent forgets every child when
//   it changes whether the parent is a collection;
// - for a reference, the nodes it leads to and the nodes above them: a
//   change there, or a child coming or leaving below the parent, forgets
//   every reference. A reference that leads nowhere or back to itself,
//   and a composite or videowall member, are worked out at every look.
// An identifier whose working out throws is not kept. The values of an
// entry's data fields (graphic_field_value), read by a control list, are
// made of what its identifier is made of: kept with it, those asked for,
// and forgotten with it.
//
// Held as a component of the parent (acquire_template_ids); it registers a
// document listener, so it is made under the document lock and freed under
// it wherever the parent goes (trevo::make_shared_freed_under_lock): where
// that thread cannot have the lock, by the next one that takes it, and
// until then it passes over what it hears. Changes are heard only in the
// document's tree: while the parent is out of it nothing kept is used, and
// what was kept is forgotten.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "element_library/template_identifier.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// How the readying goes (ready_in_pieces_on): pieces of about
// `piece_time`; more than `at_once` records forgotten at once are freed by
// the pieces, `steps_per_look` at a time. Tests make the pieces small and
// change the tree between them, or throw there (`between`).
struct template_ids_piece_sizes : kerrow::piece_sizes {
    template_ids_piece_sizes() : piece_sizes{.at_once = 256, .piece_time = std::chrono::microseconds(500)} {}
};
inline template_ids_piece_sizes template_ids_pieces;

class template_ids final : public kerrow::body, private trevo::read_only_listener {
public:
    explicit template_ids(trevo::node const& parent);
    ~template_ids() override;
    template_ids(template_ids const&) = delete;
    template_ids& operator=(template_ids const&) = delete;

    // The identifier of `child`, a child element of the parent, as
    // graphic_template_identifier gives it now. Only while the parent is
    // in the tree (acquire_template_ids).
    std::string identifier(trevo::node const& child, std::shared_ptr<kerrow::logger_base> const& logger);
    // The identifier of `target`, what the reference `reference` (a child
    // of the parent) leads to now (follow_simple_reference), as
    // graphic_template_identifier(target) gives it. A reference kept leads
    // on to an element without a loop, so both forms keep one identifier.
    std::string referred_identifier(trevo::node const& reference, trevo::node const& target,
                                    std::shared_ptr<kerrow::logger_base> const& logger);
    // The values of the data fields `fields` names (graphic_field_value
    // of each), in that order, of each child that is an element made from
    // the template `id`, or a reference leading to one (the fields then
    // the element's it leads to), in the parent's order: `each(values)`.
    // What `each` throws passes, and what was kept stays.
    using field_values = std::vector<std::string const*>;
    void for_each_match(std::string const& id, std::vector<std::string> const& fields,
                        std::shared_ptr<kerrow::logger_base> const& logger,
                        std::function<void(field_values const&)> const& each);
    // After a change that leaves the next walk much to work out again
    // (every child forgotten, every reference, or the places cleared by a
    // child coming, leaving or moving), the children are worked out again
    // on `io`, as the last for_each_match asked, in pieces of about
    // template_ids_pieces.piece_time under the document lock (kerrow's
    // runner), so that the next walk finds them kept. A change heard
    // meanwhile starts the pieces again from the first child. A walk
    // before the end works out the rest itself, as without this. Thousands
    // of records forgotten at once are let go of by the pieces. Posted
    // only while `while_alive` lives (what owns the loop: a component
    // outlives it in its document). A walk or a piece that throws (a child
    // that cannot be worked out) leaves nothing asked: the pieces end, and
    // only the next ask readies again.
    void ready_in_pieces_on(boost::asio::io_context& io, std::weak_ptr<void const> while_alive);
    // The same pieces ahead of a walk that will ask `id` and `fields` (the
    // first of a list, say, nothing kept yet): true when they were started
    // or were running, and `done` is then called once, never within this
    // call: from the loop when a run of them has reached the last child
    // (changes may still have left some for the walk), the parent left
    // the tree or a piece threw (the walk then meets the error itself), or
    // where these ids are destroyed. False when the last walk
    // asked the same and found every place, no pieces running (`done`
    // never called).
    bool ready_ahead(boost::asio::io_context& io, std::weak_ptr<void const> while_alive, std::string const& id,
                     std::vector<std::string> const& fields, std::shared_ptr<kerrow::logger_base> const& logger,
                     std::function<void()> done);
    void forget_all();
    bool listening() const noexcept { return listening_; }
    // Whether the parent is in its document's tree.
    static bool in_tree(trevo::node const& parent);

    // The identifiers kept now (tests).
    std::size_t kept() const noexcept { return own_.size() + references_.size(); }
    // The field values kept now, and the places that lead to what is
    // kept (tests).
    std::size_t kept_fields() const noexcept;
    std::size_t linked_places() const noexcept;

private:
    static constexpr std::size_t no_slot = static_cast<std::size_t>(-1);
    // What is kept of a child: its identifier, the fields asked of it, and
    // its place in order_ (no_slot: none).
    struct kept_child {
        std::string identifier;
        std::vector<std::pair<std::string, std::string>> fields;
        std::size_t slot = no_slot;
    };
    using kept_map = std::unordered_map<trevo::node_impl const*, kept_child>;
    // A child of the parent at a place, as the last walk found it: whether
    // a match can be (an element or a reference), what is kept of it and
    // its identifier (one of identifiers_) and fields. A walk reads what is
    // kept from here, not from the maps.
    enum class place_kind : unsigned char { other, element, reference };
    struct slot {
        trevo::node_impl const* child = nullptr;
        place_kind kind = place_kind::other;
        kept_child* kept = nullptr;
        std::string const* identifier = nullptr;
        // The kept fields (kept->fields, read without the record).
        std::pair<std::string, std::string> const* fields = nullptr;
        std::size_t field_count = 0;
    };

    kept_child* kept_of(trevo::node_impl const* child);
    // identifier and referred_identifier, with the values of `fields`
    // (into `values`) from the same build when the identifier is worked
    // out now; `values` left as it is when it was kept.
    std::string identifier(trevo::node const& child, std::shared_ptr<kerrow::logger_base> const& logger,
                           std::vector<std::string> const& fields, std::vector<std::string>* values);
    std::string referred_identifier(trevo::node const& reference, trevo::node const& target,
                                    std::shared_ptr<kerrow::logger_base> const& logger,
                                    std::vector<std::string> const& fields, std::vector<std::string>* values);
    // for_each_match from the child at `from` (each: none while readying),
    // until the clock reaches `until`: the place where it stopped (the
    // number of children at the end).
    std::size_t walk(std::string const& id, std::vector<std::string> const& fields,
                     std::shared_ptr<kerrow::logger_base> const& logger,
                     std::function<void(field_values const&)> const* each, std::size_t from,
                     std::optional<std::chrono::steady_clock::time_point> until);
    void wants_readying();
    // One piece of the readying; true once it is over.
    bool ready_piece(kerrow::piece const& p);
    // A piece threw: the readying is over, nothing asked.
    void readying_failed();
    void answer_waiting();
    friend template_ids* acquire_template_ids(trevo::node const& parent);
    void erase_kept(kept_map& map, trevo::node_impl const* child);
    void clear_slots(kept_map& map);
    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const& next_sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

    // A change of `n` itself (its attributes, its text, its children).
    void changed_at(trevo::node_impl const* n);
    // A child came to or left `parent`.
    void children_changed(trevo::node_impl const* parent, trevo::node_impl const* child);
    void parent_children_changed();
    bool is_above_parent(trevo::node_impl const* n) const noexcept;
    bool is_scheduler(trevo::node_impl const* n) const;
    void forget_references();
    bool keep_reference(trevo::node const& child);
    // The element a chain of references leads to, through what kept
    // references recorded; null where it leads nowhere or round a loop.
    trevo::node end_of_chain(trevo::node const& reference) const;
    // graphic_identifier_and_fields of `n`; of a reference, from the end of
    // its chain (one build, however long the chain).
    graphic_identity identity_of(trevo::node const& n, std::vector<std::string> const& fields,
                                 std::shared_ptr<kerrow::logger_base> const& logger) const;
    // The same for the field values alone.
    std::vector<std::string> values_of(trevo::node const& n, std::vector<std::string> const& fields,
                                       std::shared_ptr<kerrow::logger_base> const& logger) const;

    trevo::document document_;
    trevo::node_impl const* parent_;
    // What is heard is passed over once the parent is gone (these ids then
    // wait for the next locker to free them).
    trevo::weak_node parent_handle_;
    std::shared_ptr<trevo::dispose_ret> on_dispose_;
    bool listening_ = true;
    bool parent_is_collection_;
    // The children that are no reference, by their node (one that leaves
    // the parent is forgotten as it goes, so a node is never taken for
    // another that later has its address).
    kept_map own_;
    // The references, by their node; the nodes each leads to (and the
    // reference itself) and the nodes above those.
    kept_map references_;
    std::unordered_set<trevo::node_impl const*> reference_roots_;
    std::unordered_set<trevo::node_impl const*> above_reference_roots_;
    // Where each reference among the roots leads at the end of its chain.
    std::unordered_map<trevo::node_impl const*, trevo::node> chain_ends_;
    // The parent's children by place, as the last match walk found them;
    // cleared when a child comes, leaves or moves.
    std::vector<slot> order_;
    // The identifiers the places name, each once (as many as the
    // templates the children were made from; kept for the component's
    // life, so that a place never names one gone).
    std::unordered_set<std::string> identifiers_;
    // The readying: what the last walk asked, where the pieces run, how
    // far they are.
    std::weak_ptr<template_ids> self_;
    boost::asio::io_context* io_ = nullptr;
    std::weak_ptr<void const> io_owner_;
    bool asked_ = false;
    std::string last_id_;
    std::vector<std::string> last_fields_;
    std::shared_ptr<kerrow::logger_base> last_logger_;
    bool readying_ = false;
    bool ready_again_ = false;
    bool in_piece_ = false;
    std::size_t ready_from_ = 0;
    // Who waits for a run of the pieces to reach the last child
    // (ready_ahead).
    std::vector<std::function<void()>> waiting_;
    // Records forgotten all at once (more than a release step), freed by
    // the pieces.
    std::vector<kept_map> dropped_;
};

// The parent's template_ids (made when first asked for); null when the
// parent is not in its document's tree (what it kept is then forgotten)
// or its document was disposed.
template_ids* acquire_template_ids(trevo::node const& parent);

// The parent's template_ids' for_each_match; without them (the parent out
// of its document's tree) every element built anew, the same values.
// With `ready_on`, the template_ids are readied on that loop while
// `while_alive` lives.
void for_each_graphic_match(trevo::node const& parent, std::string const& id, std::vector<std::string> const& fields,
                            std::shared_ptr<kerrow::logger_base> const& logger,
                            std::function<void(template_ids::field_values const&)> const& each,
                            boost::asio::io_context* ready_on = nullptr, std::weak_ptr<void const> while_alive = {});

} // namespace tollary::plugin
