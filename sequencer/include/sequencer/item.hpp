#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/phase_end.hpp"
#include "trevo/node.hpp"
#include "trevo/stringmap.hpp"

namespace tollary::schedule {

class actor;
class item_container;
class item_impl;
class sequencer;
class weak_item;

// One scheduled piece of work: an element, its moment, the handler that
// runs it and what it inherits from the item that made it. A handle with
// shared ownership of an item_impl; copies share the item.
//
// Items take no lock: they are used on the engine thread, in passes of the
// run loop and in tasks of the engine's serializers, under the document
// lock. Operations other than those that say so need a non-null item.
class item {
public:
    item() noexcept = default;
    // An item of the element with no engine and no parent, for code that
    // only needs a task serializer; it has no queues.
    item(kerrow::weak_task_serializer serializer, trevo::node element);
    // A top-level item of the engine at the moment.
    item(sequencer const& engine, trevo::node element, moment const& when);
    // A sub-item of `parent` for the element, without the parent's actor.
    item(item const& parent, trevo::node element);
    // Joins the owners of an existing implementation: null for a null
    // pointer, std::bad_weak_ptr when no owner is left.
    explicit item(item_impl* impl);

    bool is_null() const noexcept { return !p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    item_impl* impl() const noexcept { return p_.get(); }
    item_impl* operator->() const noexcept { return p_.get(); }

    // A sub-item for the element running under this item's actor.
    item subitem(trevo::node element) const;

    // -- access ----------------------------------------------------------
    // Null for a null item.
    trevo::node element() const;
    moment when() const;
    // A queued item leaves its queue and enters it again at its new place.
    void when(moment const& m) const;
    // Null when the item has no engine or the engine is gone.
    sequencer get_sequencer() const;
    item parent() const;
    // How many of this item and its ancestors are items of `element`: how
    // often the run it belongs to is inside that element (a reference
    // followed into it, or its own run). A run may enter an element it is
    // inside with other variables (a logic entry that plays the element
    // that called it); a reference that leads there again and again would
    // never end. 0 for a null item or element.
    std::size_t times_inside(trevo::node const& element) const;
    // Re-links the item below `p` (null: makes it a top-level item).
    // Generation, moment and queues stay; queued items below it take
    // their new places in their queues. std::logic_error when `p` is the
    // item itself or one of its descendants.
    void parent(item const& p) const;
    // False for a null item.
    bool is_active() const noexcept;
    bool in_queue() const;

    // -- handler ---------------------------------------------------------
    // The actor, looked up by element name and instance on first use.
    actor action_handler() const;
    void action_handler(actor const& a) const;

    // -- handler data ----------------------------------------------------
    // Replaces the data; the old data is released at once.
    void set_actor_data(std::shared_ptr<kerrow::body> data) const;
    template <class T>
    std::shared_ptr<T> get_actor_data() const {
        return std::dynamic_pointer_cast<T>(get_actor_data_body());
    }
    // The data as it was set, of whatever type.
    std::shared_ptr<kerrow::body> get_actor_data_body() const;

    // Writes the element's `status` when its `description` was set at the
    // item's creation.
    void status(std::string const& text) const;

    // -- preparing and moving trees --------------------------------------
    void make_prepare_context() const;
    void execute(moment const& m) const;
    void transpose_tree_to_moment(moment const& m) const;

    // -- scheduling and queues -------------------------------------------
    void schedule() const;
    // These accept a null item (and then do nothing).
    void move_to_pre_queue() const;
    void move_to_run_queue() const;
    void move_to_post_queue() const;
    void remove_from_container() const;
    void deactivate() const;
    void deactivate_children() const;

    // -- variables and environment ---------------------------------------
    void set_variable(std::string const& name, std::string const& value) const;
    // The empty text for a null item.
    std::string variable(std::string const& name) const;
    stringmap all_variables() const;
    void update_all_variables(stringmap const& variables) const;
    void read_environment(trevo::node const& env) const;
    void set_env_node(std::string const& name, trevo::node const& n) const;
    // Stores `n` itself, not a copy: a detached subtree of the item's
    // document's elements that the caller gives up (built apart, adopted).
    // Anything else (a text, a node with a parent or of another document)
    // is copied as set_env_node does.
    void adopt_env_node(std::string const& name, trevo::node const& n) const;
    // A fresh copy every call; the null node for a null item.
    trevo::node env_node(std::string const& name) const;
    // The stored node itself; the null node for a null item.
    trevo::node env_node_ref(std::string const& name) const;
    void emancipate() const;

    // -- text flattening -------------------------------------------------
    std::string flatten(trevo::node const& n) const;
    std::string flatten() const;
    std::string flatten_children(trevo::node const& n) const;
    std::string flatten_children() const;
    // What the filters a flatten of `n` meets first (its own, or its
    // flattened children's for an `entry`) can ready ahead
    // (filter::ready_ahead), so that the flatten after it is short: true
    // when any started, and `done` is then called once, never within this
    // call, when all of them are done. False when none has anything to do
    // ahead (`done` never called). Under the document lock.
    bool ready_to_flatten(trevo::node const& n, std::function<void()> done) const;
    // The same for a flatten_children of `n`: the filters of its flattened
    // children (entries opened).
    bool ready_to_flatten_children(trevo::node const& n, std::function<void()> done) const;
    // What a filter worked out ahead for a flatten of `element` in this
    // item (its ready_ahead was given the sub-item of `element`; see
    // sequencer/readied_ahead.hpp): kept here, replacing what was kept for
    // it, until that flatten takes it or the item goes.
    void keep_readied(trevo::node const& element, std::shared_ptr<kerrow::body> what) const;
    // Taken out; null when nothing is kept for `element`.
    std::shared_ptr<kerrow::body> take_readied(trevo::node const& element) const;

    // -- a phase that waits in its place -----------------------------------
    // The one way a phase keeps its place in the run order while it waits
    // for work it began (readying ahead, work off the loop, pieces on the
    // loop; see sequencer/phase_in_pieces.hpp and sequencer/off_loop.hpp):
    // the rest of the phase of this item that runs now comes after the
    // work `begin(end)` begins. Meanwhile the engine takes no other item
    // of the queue the phase came from (pre, run or post), whatever their
    // moments, so the items behind it keep their order behind it, as they
    // would behind the phase done in one piece; the other queues, the
    // document tasks and the loop's I/O go on. Once `end` is called (or
    // its last copy let go of), the engine goes on in that place, on its
    // thread under the document lock, as that phase (the handler's
    // logger): with an error, the phase fails as one that threw (the
    // handler failed, the item deactivated and reported); else `rest(item)`
    // runs, and what it throws fails the phase the same way. `rest` may
    // wait again. An item deactivated meanwhile, a reset or the engine's
    // end lets go of the place: nothing runs after. Work that ended within
    // `begin` goes on at once, within this call (its error thrown from
    // here). True when the phase waits. Outside a phase of this item (a
    // task) no queue waits: the rest runs in a task of the engine. No
    // engine: `rest` at once, `begin` not called. std::logic_error for a
    // second wait of one phase at a time.
    bool go_on_after(std::function<void(phase_end)> const& begin, std::function<void(item const&)> rest = {}) const;
    // Whether this item's phase waits in its place (active, its wait not
    // let go of): what the waited-for work asks before each step.
    bool waits_in_place() const noexcept;

    // -- diagnostics (a null item is allowed) ----------------------------
    void dump() const;
    void debug_checkpoint(std::string const& what) const;

    friend bool operator==(item const& a, item const& b) noexcept { return a.p_ == b.p_; }
    friend bool operator!=(item const& a, item const& b) noexcept { return a.p_ != b.p_; }
    // The queue order: moment, then ancestors before descendants, then by
    // the serials where the ancestor chains part.
    friend bool operator<(item const& a, item const& b);

private:
    friend class weak_item;
    friend struct item_access;
    explicit item(std::shared_ptr<item_impl> p) noexcept : p_(std::move(p)) {}

    std::shared_ptr<item_impl> p_;
};

// A non-owning reference to an item.
class weak_item {
public:
    weak_item() noexcept = default;
    weak_item(item const& i) noexcept : p_(i.p_) {} // NOLINT(google-explicit-constructor)

    // Null once no owner holds the item.
    item lock() const noexcept { return item(p_.lock()); }
    bool expired() const noexcept { return p_.expired(); }

    // By the identity of the item referred to (its owner block), stable
    // after the item is gone; an empty handle comes first.
    friend bool operator<(weak_item const& a, weak_item const& b) noexcept { return a.p_.owner_before(b.p_); }

private:
    std::weak_ptr<item_impl> p_;
};

// Base of handler data that is released together with its item; other
// data is released later, by a task on the item's serializer.
class item_data : public kerrow::body {
public:
    item_data() = default;
    ~item_data() override;
};

// The sub-items of `i` that still have an owner, in the order attached.
std::vector<item> lock_child_items_still_alive(item const& i);

// The item enters the container (null: it only leaves its queue).
void move_to_container(item const& i, item_container* container);

// The item stack: every item from the top-level one down, each with the
// variables it holds itself.
void write_item_stack(std::ostream& out, item const& i);
// The item line: path, label, moment and the number of sub-items.
std::ostream& operator<<(std::ostream& out, item const& i);

} // namespace tollary::schedule
