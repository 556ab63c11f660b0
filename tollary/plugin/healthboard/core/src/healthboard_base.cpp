/*
 * Follows one playlist in the tree and turns its changes into calls of the derived monitor's
 * hooks. activate sets up the monitor's item, listeners and cursors, then starts a walk that hands
 * on the entries already there in pieces, while the listeners hand on what changes meanwhile. Both
 * ways meet in node_added, and handed_ keeps an entry from being announced twice during the walk.
 * Hooks for entries do not run in the listener but as tasks on the serializer; cursor texts go
 * straight to on_cursor_changed.
 */
#include "healthboard/healthboard_base.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "sequencer/active_item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::healthboard {

namespace tu = trevo::treeutil;

kerrow::piece_sizes activation_pieces{};

// Hears the child list of one watched node. The monitor pointer is bare, so the listener has to be
// taken off its node before the monitor goes; unwatch_node and the destructor do that.
class node_listener : public trevo::read_only_listener {
public:
    explicit node_listener(healthboard_base* monitor) : monitor_(monitor) {}
    void child_inserted(trevo::node const&, trevo::node const& child) override { monitor_->node_added(child); }
    void child_removed(trevo::node const&, trevo::node const& child, trevo::node const&) override {
        monitor_->node_removed(child);
    }
    // A replacement in place is not an event of its own.
    void child_replaced(trevo::node const&, trevo::node const&, trevo::node const&, trevo::node const&) override {}
    // A move to another parent counts as an addition here and as a removal in child_moved_away, so
    // an entry that leaves one watched group for another gets both. A move within one parent only
    // matters to a walk still under way.
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const&, trevo::node const&) override {
        if (new_parent != old_parent)
            monitor_->node_added(child);
        else
            monitor_->node_reordered(new_parent);
    }
    void child_moved_away(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                          std::string const&, trevo::node const&) override {
        if (new_parent != old_parent) monitor_->node_removed(child);
    }

private:
    healthboard_base* monitor_;
};

// Registered as a child listener: it hears the attributes of the watched node's children, so an
// entry needs no listener of its own.
class child_node_listener : public trevo::read_only_listener {
public:
    explicit child_node_listener(healthboard_base* monitor) : monitor_(monitor) {}
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        monitor_->node_attribute_changed(n, name, old_value, new_value);
    }

private:
    healthboard_base* monitor_;
};

namespace {

// The actor data of a cursor's item: hears the cursor element's text.
class cursor_listener : public kerrow::body, public schedule::active_item {
public:
    cursor_listener(schedule::item own, healthboard_base* monitor, std::string name)
        : own_(std::move(own)), monitor_(monitor), name_(std::move(name)) {}
    void child_inserted(schedule::item, trevo::node child) override {
        if (child && child->type() == trevo::node_types::text_node) monitor_->on_cursor_changed(name_, child->value());
    }
    void child_text_changed(schedule::item, trevo::node, std::string const&, std::string const& new_text) override {
        monitor_->on_cursor_changed(name_, new_text);
    }
    void attribute_changed(schedule::item, trevo::node, std::string const&, std::string const&,
                           std::string const&) override {}
    void child_attribute_changed(schedule::item, trevo::node, std::string const&, std::string const&,
                                 std::string const&) override {}
    void child_removed(schedule::item, trevo::node) override {}

private:
    // The pair keeps itself until the item is deactivated, which releases
    // this data.
    schedule::item own_;
    healthboard_base* monitor_;
    std::string name_;
};

std::vector<trevo::node> children_of(trevo::node const& n) {
    std::vector<trevo::node> out;
    if (!n) return out;
    for (trevo::node c(n->first_child()); c; c = trevo::node(c->next_sibling())) out.push_back(c);
    return out;
}

} // namespace

healthboard_base::healthboard_base(kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger)
    : serializer_(std::move(serializer)), logger_(std::move(logger)) {}

healthboard_base::~healthboard_base() {
    // Ends the cursor items, whose listeners point here.
    monitor_item_.deactivate();
    // The nodes were given bare listener pointers, so each pair is taken off before watched_ frees
    // the listeners.
    for (auto& [n, w] : watched_) {
        n->remove_listener(w.own.get());
        n->remove_child_listener(w.children.get());
    }
}

void healthboard_base::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}

void healthboard_base::activate(schedule::item i, std::string const& playlist_path) {
    monitor_item_.deactivate();
    playlist_path_ = playlist_path;
    playlist_ = tu::get_entry(i.element(), playlist_path);
    elements_ = playlist_ ? trevo::node(playlist_->child("elements")) : trevo::node();
    monitor_item_ = schedule::item(i, playlist_);
    if (playlist_) watch_node(playlist_);
    if (elements_) watch_node(elements_);
    make_cursor("last_taken");
    make_cursor("last_read");
    // The hook runs before the walk starts, so a derived monitor has its own state ready before
    // the walk hands on its first entry.
    on_activated();
    start_walk();
}

// -- the first walk -------------------------------------------------------

void healthboard_base::start_walk() {
    // Without an elements node or an engine no walk starts, and entries already there are not
    // handed on; the listeners set up before still work.
    if (!elements_) return;
    schedule::sequencer const engine = monitor_item_.get_sequencer();
    if (!engine) return;
    walk_.push_back(walk_level{elements_, trevo::node(elements_->first_child())});
    handed_.reserve(elements_->number_of_children());
    kerrow::pieces_of how{.what = "the first walk of the playlist " + playlist_path_,
                          .sizes = &activation_pieces,
                          .hold = trevo::piece_lock(elements_->get_document()),
                          .owner = kerrow::owned_by(weak_from_this()),
                          .logger = logger_};
    // The owner lives while a piece runs; the end may come after it went
    // (the chain dropped): it looks.
    kerrow::run_in_pieces(
        engine.asio(), std::move(how), [this](kerrow::piece& p) { return walk_piece(p); },
        [this, alive = weak_from_this()](std::exception_ptr) {
            if (!alive.expired()) end_walk();
        });
}

// True ends the walk, false asks for another piece. The tree may change between pieces, so each
// one first checks that the item is active, that the entries are still in the playlist and that
// every level's next child is still under its parent.
bool healthboard_base::walk_piece(kerrow::piece& p) {
    // The playlist's entries gone from it: nothing more to hand on.
    if (!monitor_item_.is_active() || elements_->parent() != playlist_.get()) {
        end_walk();
        return true;
    }
    // A level whose next child left it looks again from its first: what it
    // handed on already is passed over.
    for (walk_level& l : walk_)
        if (l.next && l.next->parent() != l.parent.get()) {
            l.next = trevo::node(l.parent->first_child());
            ++walk_restarts_;
        }
    // The clock is read once every steps_per_look steps; the lower bound of 1 keeps the remainder
    // below from dividing by zero.
    std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
    // After the fourth restart the walk stops giving way and runs to its end in this piece. A
    // playlist that keeps changing could otherwise send it back to the first child again and
    // again.
    bool const at_once = walk_restarts_ > 3;
    for (std::size_t n = 1;; ++n) {
        if (!walk_step()) return true;
        if (!at_once && n % look == 0 && p.time_up()) return false;
    }
}

// Hands on one node and returns true, or ends the walk and returns false. Used-up levels are
// dropped without counting as a step. For a group G with a and b, followed by c, the steps are G,
// a, b, c.
bool healthboard_base::walk_step() {
    while (!walk_.empty()) {
        walk_level& top = walk_.back();
        if (!top.next) {
            walk_.pop_back();
            continue;
        }
        trevo::node const n = top.next;
        // Moved on before the node is dealt with: the push_back below may move the levels in
        // memory, after which top is no longer valid.
        top.next = trevo::node(n->next_sibling());
        // A group is entered, its children handed on one step each.
        if (n->type() == trevo::node_types::element_node && is_group(n) && handed_.insert(n.get())) {
            watch_node(n);
            walk_.push_back(walk_level{n, trevo::node(n->first_child())});
            return true;
        }
        node_added(n);
        return true;
    }
    end_walk();
    return false;
}

void healthboard_base::end_walk() {
    walk_.clear();
    handed_.clear();
}

void healthboard_base::node_reordered(trevo::node const& parent) {
    // A child the walk has yet to reach may now stand behind its place
    // there: it looks again from the first child.
    for (walk_level& l : walk_)
        if (l.parent == parent) {
            // With a, b, c, d and next at c, moving d before b would hide it from the walk.
            // Starting from a again, a and b are passed over and d is reached.
            l.next = trevo::node(parent->first_child());
            ++walk_restarts_;
        }
}

void healthboard_base::make_cursor(std::string const& name) {
    if (!playlist_) return;
    trevo::node cursor = tu::acquire_entry(playlist_, "cursors/globals/" + name);
    (name == "last_taken" ? last_taken_ : last_read_) = cursor;
    schedule::item sub = monitor_item_.subitem(cursor);
    sub.set_actor_data(std::make_shared<cursor_listener>(sub, this, name));
}

// One pair of listeners a node. Without the early return emplace would refuse the second pair and
// free it while the node still holds its pointers.
void healthboard_base::watch_node(trevo::node const& n) {
    if (watched_.count(n)) return;
    watched w{std::make_shared<node_listener>(this), std::make_shared<child_node_listener>(this)};
    n->add_listener(w.own.get());
    n->add_child_listener(w.children.get());
    watched_.emplace(n, std::move(w));
}

void healthboard_base::unwatch_node(trevo::node const& n) {
    auto it = watched_.find(n);
    if (it == watched_.end()) return;
    n->remove_listener(it->second.own.get());
    n->remove_child_listener(it->second.children.get());
    watched_.erase(it);
}

// Runs the call later on the serializer. The task holds the monitor weakly and looks again when it
// runs, so an event is dropped if the monitor ended or its item was deactivated in between. With
// the serializer gone nothing is queued.
template <class Call>
void healthboard_base::post_task(Call call, char const* name) {
    auto serializer = serializer_.lock();
    if (!serializer) return;
    std::weak_ptr<healthboard_base> self = shared_from_this();
    serializer->add_task(
        [self, call = std::move(call)]() {
            auto monitor = self.lock();
            if (monitor && monitor->monitor_item_.is_active()) call(*monitor);
        },
        name);
}

void healthboard_base::node_added(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return;
    // Each once while the first walk goes on.
    if (walking() && !handed_.insert(n.get())) return;
    if (is_group(n)) {
        watch_node(n);
        for (auto const& c : children_of(n)) node_added(c);
    } else if (is_ref(n)) {
        post_task([n](healthboard_base& m) { m.on_ref_added(n); }, "healthboard_base__on_ref_added");
    } else if (is_element(n)) {
        post_task([n](healthboard_base& m) { m.on_element_added(n); }, "healthboard_base__on_element_added");
    }
}

void healthboard_base::node_removed(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return;
    if (walking()) {
        // What the walk has not reached was never handed on: nothing to
        // take back, nothing of it watched.
        if (!handed_.erase(n.get())) return;
        // A group it is in: it goes on behind it.
        auto const in = std::find_if(walk_.begin(), walk_.end(), [&](walk_level const& l) { return l.parent == n; });
        // With levels elements, g1, g2 and g1 removed, g1 and g2 go and the walk continues at the
        // elements level with the child after g1.
        if (in != walk_.end()) walk_.erase(in, walk_.end());
    }
    if (is_group(n)) {
        unwatch_node(n);
        // While walking, the check on handed_ applies to each child too, so only those already
        // handed on are taken back.
        for (auto const& c : children_of(n)) node_removed(c);
    } else if (is_ref(n)) {
        post_task([n](healthboard_base& m) { m.on_ref_removed(n); }, "healthboard_base__on_ref_removed");
    } else if (is_element(n)) {
        post_task([n](healthboard_base& m) { m.on_element_removed(n); }, "healthboard_base__on_element_removed");
    }
}

void healthboard_base::node_attribute_changed(trevo::node const& n, std::string const& name,
                                              std::string const& old_value, std::string const& new_value) {
    if (!n) return;
    // An entry the first walk has yet to reach: it hands on its state then.
    if (walking() && !handed_.contains(n.get())) return;
    if (is_ref(n)) {
        post_task([n, name, old_value, new_value](
                      healthboard_base& m) { m.on_ref_attr_changed(n, name, old_value, new_value); },
                  "healthboard_base__on_ref_attr_changed");
    } else if (is_element(n)) {
        post_task([n, name, old_value, new_value](
                      healthboard_base& m) { m.on_element_attr_changed(n, name, old_value, new_value); },
                  "healthboard_base__on_element_attr_changed");
    }
}

} // namespace tollary::plugin::healthboard
