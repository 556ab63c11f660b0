#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "item_access.hpp"
#include "sequencer/ending_in_pieces.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item_queue.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::schedule {

namespace {

using access = item_access;

std::atomic<std::int32_t> next_serial{0};
std::atomic<int> deep_nesting_warnings{0};

// Handler data whose serializer was gone when its item let go of it: it
// may still be in use elsewhere, so it is kept for the life of the process.
std::vector<std::shared_ptr<kerrow::body>>& kept_forever() {
    static auto* kept = new std::vector<std::shared_ptr<kerrow::body>>();
    return *kept;
}

// The steps of construction that need the first owner in place.
void finish_construction(item const& self, item const& parent) {
    auto& f = access::of(self);
    access::set_active(*self.impl(), true);
    if (!parent) return;
    auto& up = access::of(parent);
    f.parent_item = parent;
    up.child_items.push_back(weak_item(self));
    f.position_in_parent = std::prev(up.child_items.end());

    if (f.generation == 70) {
        int n = deep_nesting_warnings.load(std::memory_order_relaxed);
        if (n < 10) {
            std::cerr << "Warning: Potential performance loss with deeply nested items. (" << n << ")\n";
            deep_nesting_warnings.fetch_add(1, std::memory_order_relaxed);
            if (n < 3)
                write_item_stack(std::clog, self);
            else
                std::clog << self;
            std::clog << "\n" << std::flush;
        }
    }
    if (!up.active_flag) {
        std::cerr << "Error: Child item was created on deactivated parent:\n";
        write_item_stack(std::clog, self);
        std::clog << "\n";
    }
}

// The container an item is in; one that let go of it (in pieces, its link
// not cleared yet) is none.
item_container* container_of(item const& i) {
    auto& f = access::of(i);
    if (f.current_container && !f.current_container->holds(i)) f.current_container = nullptr;
    return f.current_container;
}

// Puts the queued items of a subtree back at the places their ancestry
// now gives them.
void requeue_subtree(item const& i) {
    if (item_container* c = container_of(i)) {
        c->untrack_item(i);
        c->track_item(i);
    }
    for (item const& child : lock_child_items_still_alive(i)) requeue_subtree(child);
}

void leave_container(item const& i) {
    auto& f = access::of(i);
    if (item_container* current = f.current_container) {
        f.current_container = nullptr;
        current->untrack_item(i);
    }
}

// Out of its parent's children, its queued sub-items left where they are:
// they are stopped (their ancestor is inactive) and ended after it.
void unlink_from_parent(item const& i) {
    auto& f = access::of(i);
    if (!f.parent_item) return;
    access::of(f.parent_item).child_items.erase(f.position_in_parent);
    f.parent_item = item();
}

// An item that has no sub-items left: what deactivate does to it.
void end_one(item const& i) {
    if (access::of(i).active_flag) {
        access::set_active(*i.impl(), false);
        leave_container(i);
        i.status("");
        access::release_data_and_handler(*i.impl());
    }
    unlink_from_parent(i);
}

// The first of an item's children that still lives.
item first_child(item const& i) {
    for (weak_item const& w : access::of(i).child_items)
        if (item c = w.lock()) return c;
    return item();
}

// The sub-items of a deactivated item, ended deepest first: `path` leads
// from the item down to the one whose children are ended now. A sub-item
// made meanwhile below one of them is ended too; one re-linked elsewhere
// meanwhile is no longer this work's.
struct ending {
    std::vector<item> path;

    bool steps(std::size_t n) {
        for (std::size_t k = 1; k < path.size(); ++k) {
            if (access::of(path[k]).parent_item != path[k - 1]) {
                path.resize(k);
                break;
            }
        }
        for (std::size_t done = 0; done < n; ++done) {
            item const top = path.back();
            if (item const child = first_child(top)) {
                if (access::of(child).child_items.empty())
                    end_one(child);
                else
                    path.push_back(child);
                continue;
            }
            if (path.size() == 1) return over();
            path.pop_back();
            end_one(top);
        }
        return path.size() == 1 && !first_child(path.front()) && over();
    }

    bool over() {
        access::of(path.front()).ending_sub_items = false;
        return true;
    }
};

// The sub-items of `i`, which is inactive now, ended on the engine's loop.
void end_sub_items(item const& i) {
    if (!first_child(i)) return;
    auto work = std::make_shared<ending>();
    work->path.push_back(i);
    access::of(i).ending_sub_items = true;
    auto const engine = access::of(i).engine_ref.lock();
    if (!engine) {
        work->steps(std::numeric_limits<std::size_t>::max());
        return;
    }
    trevo::node const& e = access::of(i).element_node;
    std::weak_ptr<engine_core> const owner = engine;
    bool const ended = kerrow::run_steps_in_pieces(
        engine->asio(),
        {.what = "the end of a deactivated item's sub-items",
         .sizes = &ending_pieces,
         .hold = e ? trevo::piece_lock(e->get_document()) : std::function<std::shared_ptr<void>()>(),
         .owner = kerrow::owned_by(owner)},
        [work](std::size_t n) { return work->steps(n); });
    // Sub-items hold their parent, and their data may hold them: an end
    // the engine's loop never gets to would leave them for ever.
    if (!ended)
        engine->keep_unfinished_work(work, [weak = std::weak_ptr<ending>(work)] {
            if (auto const w = weak.lock()) w->steps(std::numeric_limits<std::size_t>::max());
        });
}

} // namespace

kerrow::piece_sizes ending_pieces{};

item_data::~item_data() = default;

// -- construction ------------------------------------------------------------

std::shared_ptr<item_impl> item_access::create(trevo::node element) {
    std::shared_ptr<item_impl> p(new item_impl());
    auto& f = p->f_;
    f.self_ref = p;
    if (element) {
        f.not_atomic = element->get_attribute("atomic").empty();
        f.reports_status = !element->get_attribute("description").empty();
    }
    f.element_node = std::move(element);
    f.serial = next_serial.fetch_add(1, std::memory_order_relaxed);
    return p;
}

item::item(kerrow::weak_task_serializer serializer, trevo::node element)
    : p_(access::create(std::move(element))) {
    p_->f_.serializer_ref = std::move(serializer);
    finish_construction(*this, item());
}

item::item(sequencer const& engine, trevo::node element, moment const& m) : p_(access::create(std::move(element))) {
    auto& f = p_->f_;
    if (engine_core* core = engine.core()) {
        f.engine_ref = engine.core_ptr();
        f.serializer_ref = core->get_task_serializer();
        f.run_queue = &core->run_queue;
        f.post_queue = &core->post_queue;
    }
    finish_construction(*this, item());
    when(m);
}

item::item(item const& parent, trevo::node element) : p_(access::create(std::move(element))) {
    auto& f = p_->f_;
    auto const& up = parent.p_->f_;
    f.engine_ref = up.engine_ref;
    f.serializer_ref = up.serializer_ref;
    f.item_moment = up.item_moment;
    f.run_queue = up.run_queue;
    f.post_queue = up.post_queue;
    f.generation = up.generation + 1;
    finish_construction(*this, parent);
}

item::item(item_impl* impl) {
    if (!impl) return;
    p_ = impl->f_.self_ref.lock();
    if (!p_) throw std::bad_weak_ptr();
}

item item::subitem(trevo::node element) const {
    item sub(*this, std::move(element));
    sub.action_handler(action_handler());
    return sub;
}

item_impl::~item_impl() {
    // Nothing may leave a destructor; tree listeners could throw.
    try {
        if (f_.active_flag && f_.reports_status && f_.element_node) f_.element_node->set_attribute("status", "");
        access::set_active(*this, false);
    } catch (std::exception const& e) {
        std::cerr << "Error while releasing an item: " << e.what() << "\n";
    }
    if (f_.parent_item) f_.parent_item.impl()->f_.child_items.erase(f_.position_in_parent);
    try {
        access::release_data_and_handler(*this);
    } catch (std::exception const& e) {
        std::cerr << "Error while releasing an item: " << e.what() << "\n";
    }
    f_.prepare_context.reset();
    access::release_environment(*this);
}

// -- shared steps ------------------------------------------------------------

void item_access::set_active(item_impl& p, bool active) {
    auto& f = p.f_;
    if (f.active_flag == active) return;
    f.active_flag = active;
    auto engine = f.engine_ref.lock();
    if (!engine || !f.element_node) return;
    if (active)
        engine->add_element_listener(f.element_node, &p);
    else
        engine->remove_element_listener(f.element_node, &p);
}

namespace {

// The run an item belongs to: its top ancestor.
item run_of(item i) {
    while (item up = i.parent()) i = up;
    return i;
}

// An item nested as deep as the engine lets items go is not queued: the
// run is cut short, which its requesters hear (a control client's command
// answers the error), and the error is written once for the run however
// many of its items reach the depth (a stack of each was hundreds of lines).
void refuse_too_deep(item const& i, int generation) {
    thread_local weak_item last_told;
    weak_item const run = run_of(i);
    if (last_told < run || run < last_told || last_told.expired()) {
        last_told = run;
        std::cerr << "Error: Won't enqueue 100 generation items.  Possible inifinite recursion\n"
                  << "Generation=" << generation << "\n";
    }
    ::declare_failure(i, "Won't enqueue 100 generation items.  Possible inifinite recursion at: " +
                             trevo::treeutil::path(i.element()));
}

} // namespace

void item_access::enter(item const& i, item_container* target) {
    auto& f = of(i);
    leave_container(i);
    if (!target) return;
    if (f.generation >= 100) {
        refuse_too_deep(i, f.generation);
        return;
    }
    if (!f.element_node) {
        std::cerr << "Item not enqueued due to missing element:\n";
        write_item_stack(std::clog, i);
        std::clog << "\n";
        return;
    }
    i.debug_checkpoint(f.element_node->get_attribute("debug"));
    set_active(*i.impl(), true);
    f.current_container = target;
    target->track_item(i);
    if (auto engine = f.engine_ref.lock()) {
        if (target == &engine->pre_queue()) f.entered_pre_queue = engine->get_timer()->base_timer()->now();
        engine->notify();
    }
}

void item_access::release_handler(item_impl& p) noexcept {
    auto& f = p.f_;
    if (!f.item_actor) return;
    f.item_actor.impl().unregister_action_item(f.position_in_actor);
    actor released = f.item_actor; // the handler may go with the last handle, after the fields are clear
    f.item_actor = actor();
}

void item_access::release_data_and_handler(item_impl& p) {
    auto& f = p.f_;
    std::shared_ptr<kerrow::body> data = std::move(f.actor_data);
    f.actor_data.reset();
    if (data && !dynamic_cast<item_data*>(data.get())) {
        // Other data may still be referenced by work in flight: release it
        // only once the serializer reaches this task.
        if (auto serializer = f.serializer_ref.lock()) {
            serializer->add_task([data]() mutable { data.reset(); }, "keep_shared_ptr_alive_until_task_execution");
        } else {
            kept_forever().push_back(std::move(data));
            std::cerr << "Leaking memory due unexpected deletion.\n";
        }
    }
    data.reset();
    release_handler(p);
}

void item_access::release_environment(item_impl& p) noexcept {
    auto& f = p.f_;
    auto const engine = f.engine_ref.lock();
    if (!engine) return;
    // Freed with the map, a mosListAll of 10,000 objects held the engine
    // thread for 20 ms. One in the tree, or shared with another item or a
    // handler, is left to the others.
    for (auto& [name, n] : f.environment_map) {
        if (!n || n->parent() || n->use_count() != 1) continue;
        try {
            trevo::document const doc = n->get_document();
            trevo::treeutil::release_in_pieces(std::move(n), doc, engine->asio());
        } catch (std::exception const& e) {
            std::cerr << "Error while releasing an item: " << e.what() << "\n";
        }
    }
}

void move_to_container(item const& i, item_container* container) {
    if (i) access::enter(i, container);
}

// -- access ------------------------------------------------------------------

trevo::node item::element() const { return p_ ? p_->f_.element_node : trevo::node(); }

moment item::when() const { return p_->f_.item_moment; }

void item::when(moment const& m) const {
    item_container* current = container_of(*this);
    leave_container(*this);
    p_->f_.item_moment = m;
    if (current) access::enter(*this, current);
}

sequencer item::get_sequencer() const {
    if (!p_) return sequencer();
    return sequencer(p_->f_.engine_ref.lock());
}

item item::parent() const { return p_->f_.parent_item; }

std::size_t item::times_inside(trevo::node const& element) const {
    std::size_t times = 0;
    if (!element) return times;
    for (item_impl const* p = p_.get(); p; p = p->f_.parent_item.impl())
        if (p->f_.element_node == element) ++times;
    return times;
}

void item::parent(item const& np) const {
    for (item a = np; a; a = a.p_->f_.parent_item)
        if (a.p_ == p_) throw std::logic_error("item::parent: an item cannot become its own ancestor");
    auto& f = p_->f_;
    item old = f.parent_item;
    if (old) old.p_->f_.child_items.erase(f.position_in_parent);
    f.parent_item = np;
    if (np) {
        np.p_->f_.child_items.push_back(weak_item(*this));
        f.position_in_parent = std::prev(np.p_->f_.child_items.end());
    }
    requeue_subtree(*this);
}

namespace {

// An item whose handler a reset let go of counts as deactivated until its
// end (in pieces) reaches it.
bool handler_let_go(item_impl const& p) noexcept {
    return access::of(p).item_actor && access::of(p).item_actor.impl().let_go();
}

} // namespace

bool item::is_active() const noexcept {
    if (!p_ || !p_->f_.active_flag || handler_let_go(*p_)) return false;
    // A sub-item stops with its deactivated ancestor, before its own end
    // (in pieces) reaches it.
    for (item_impl const* p = p_->f_.parent_item.impl(); p; p = p->f_.parent_item.impl())
        if (p->f_.ending_sub_items || handler_let_go(*p)) return false;
    return true;
}

bool item::in_queue() const { return container_of(*this) != nullptr; }

void item::action_handler(actor const& a) const {
    access::release_handler(*p_);
    if (!a) return;
    p_->f_.item_actor = a;
    item self = *this;
    p_->f_.position_in_actor = a.impl().register_action_item(self);
}

void item::set_actor_data(std::shared_ptr<kerrow::body> data) const {
    std::shared_ptr<kerrow::body> old = std::move(p_->f_.actor_data);
    p_->f_.actor_data = std::move(data);
}

std::shared_ptr<kerrow::body> item::get_actor_data_body() const {
    return p_ ? p_->f_.actor_data : std::shared_ptr<kerrow::body>();
}

void item::status(std::string const& text) const {
    auto const& f = p_->f_;
    if (f.reports_status && f.element_node) f.element_node->set_attribute("status", text);
}

std::vector<item> lock_child_items_still_alive(item const& i) {
    std::vector<item> alive;
    for (weak_item const& w : access::of(i).child_items)
        if (item c = w.lock()) alive.push_back(std::move(c));
    return alive;
}

// -- scheduling and queues ---------------------------------------------------

void item::schedule() const {
    trevo::node e = p_->f_.element_node;
    if (!e || e->name() != "entry" || !e->get_attribute("instance").empty()) {
        move_to_pre_queue();
        return;
    }
    // An "entry" without instance is data: its logic children are the work.
    access::set_active(*p_, true);
    for (trevo::node c = e->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node || c->name() == "entry") continue;
        item(*this, c).move_to_pre_queue();
    }
}

void item::move_to_pre_queue() const {
    if (!p_) return;
    auto engine = p_->f_.engine_ref.lock();
    if (!engine) return;
    access::enter(*this, &engine->pre_queue());
    status("prequeue");
}

void item::move_to_run_queue() const {
    if (!p_) return;
    access::enter(*this, p_->f_.run_queue);
    status("runqueue");
}

void item::move_to_post_queue() const {
    if (!p_) return;
    access::enter(*this, p_->f_.post_queue);
    status("postqueue");
}

void item::remove_from_container() const {
    if (!p_) {
        std::clog << "(item::remove_from_container: null item)";
        return;
    }
    access::enter(*this, nullptr);
}

void item::deactivate() const {
    if (!p_ || !p_->f_.active_flag) return;
    // It stops here, and every sub-item with it; a large tree of them ends
    // in pieces after (the first within the call).
    access::set_active(*p_, false);
    remove_from_container();
    end_sub_items(*this);
    status("");
    access::release_data_and_handler(*p_);
    unlink_from_parent(*this);
}

void item::deactivate_children() const {
    // Each stops at once; their sub-items end as theirs.
    if (!p_) return;
    for (item const& child : lock_child_items_still_alive(*this)) child.deactivate();
}

// -- preparing and moving trees ----------------------------------------------

void item::make_prepare_context() const {
    auto& f = p_->f_;
    f.prepare_context = std::make_unique<item_bundle>();
    f.run_queue = &f.prepare_context->run_queue;
    f.post_queue = &f.prepare_context->post_queue;
}

namespace {

// Children first, then the item: each queued item moves by the shift into
// the engine's queue that matches the private one it was in.
void move_prepared_tree(item const& i, engine_core& engine, item_bundle& context, kerrow::timedelta shift) {
    for (item const& child : lock_child_items_still_alive(i)) move_prepared_tree(child, engine, context, shift);
    auto& f = access::of(i);
    f.run_queue = &engine.run_queue;
    f.post_queue = &engine.post_queue;
    item_container* current = container_of(i);
    if (!current) return;
    leave_container(i);
    f.item_moment += shift;
    item_container* target = current;
    if (current == &context.run_queue)
        target = &engine.run_queue;
    else if (current == &context.post_queue)
        target = &engine.post_queue;
    access::enter(i, target);
}

// The item first, then its sub-items: each moves by the shift and, when
// queued, takes its new place in the same queue.
void shift_tree(item const& i, kerrow::timedelta shift) {
    auto& f = access::of(i);
    item_container* current = container_of(i);
    leave_container(i);
    f.item_moment += shift;
    if (current) access::enter(i, current);
    for (item const& child : lock_child_items_still_alive(i)) shift_tree(child, shift);
}

} // namespace

void item::execute(moment const& m) const {
    item_bundle* context = p_->f_.prepare_context.get();
    if (!context) {
        std::cerr << "Warning: Execute attempted on an unprepared item:\n";
        write_item_stack(std::clog, *this);
        std::clog << "\n";
        return;
    }
    auto engine = p_->f_.engine_ref.lock();
    if (!engine) return;
    moment start = p_->f_.item_moment;
    if (!context->run_queue.empty()) start = context->run_queue.front().when();
    if (!context->post_queue.empty() && context->post_queue.front().when() < start)
        start = context->post_queue.front().when();
    move_prepared_tree(*this, *engine, *context, m.system() - start.system());
}

void item::transpose_tree_to_moment(moment const& m) const {
    shift_tree(*this, m.system() - p_->f_.item_moment.system());
}

// -- diagnostics -------------------------------------------------------------

void item::dump() const {
    if (!p_) {
        std::clog << "(null item)";
        return;
    }
    write_item_stack(std::clog, *this);
}

void item::debug_checkpoint(std::string const& what) const {
    if (!p_ || what != "log_stack") return;
    write_item_stack(std::clog, *this);
    std::clog << "\n" << std::flush;
}

// -- order -------------------------------------------------------------------

namespace {

std::vector<std::int32_t> serial_chain(item const& i) {
    std::vector<std::int32_t> chain;
    for (item a = i; a; a = access::of(a).parent_item) chain.push_back(access::of(a).serial);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

} // namespace

bool operator<(item const& a, item const& b) {
    if (a == b) return false;
    if (!a || !b) return !a;
    moment const& ma = access::of(a).item_moment;
    moment const& mb = access::of(b).item_moment;
    if (ma != mb) return ma < mb;
    auto ca = serial_chain(a);
    auto cb = serial_chain(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

} // namespace tollary::schedule
