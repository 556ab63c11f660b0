/*
 * Turns changes among the children of one watched entry into scheduled hook items. Construction
 * registers the listener, looks up the hooks and, if there is one for existing children, posts
 * work over a snapshot in pieces. Listener callbacks with a hook go through run_hook, which
 * schedules at once or, while that work is unfinished, queues behind it; schedule_hook makes the
 * item either way. The actor owns the state both sides share and the posted work reaches it
 * weakly, so the work ends with the actor. The listener must be taken off before the actor goes.
 */
#include "sentinel/sentinel.hpp"

#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "trevo/document_lock.hpp"
#include "trevo/listener.hpp"
#include "trevo/node_data.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

using trevo::node;
using variables = std::vector<std::pair<std::string, std::string>>;

// A hook to schedule with its variables.
struct hook_run {
    node hook;
    // Copied when the change is heard, so the hook gets the values of that moment even if it is
    // scheduled later.
    variables vars;
};

// The hooks for the children there at the start, scheduled from the
// watched entry's snapshot then, a budget a piece; the hooks of changes
// heard meanwhile wait behind them, in the order heard.
struct existing_children {
    node hook;
    trevo::const_node_data_ptr children; // the watched entry as it was
    // Index of the next snapshot child. It lives here and not in the loop, so a new piece goes on
    // where the last one stopped.
    std::size_t next = 0;
    std::deque<hook_run> heard;
    // Once true, changes are scheduled directly. It is set when snapshot and queue are both used
    // up, or on failure.
    bool over = false;
};

class sentinel : public schedule::actor_impl, public trevo::read_write_listener {
public:
    sentinel(schedule::sequencer const& engine, node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)), context_(engine.create_context(settings)) {
        std::string const path = trevo::treeutil::acquire_child_element_text(settings, "path_to_watch", "");
        // Without a path the actor is idle: watched_ stays null, so unregister() has nothing to
        // take off.
        if (path.empty()) return;
        node const watched = trevo::treeutil::acquire_entry(settings, path);
        if (!watched) {
            std::cerr << "Sentinel on " << path << " failed - could not find TREVO entry\n";
            return;
        }
        watched->set_attribute("log", "nothing yet - patience");
        watched->add_child_listener(this);
        // Set after the listener is added, so unregister() does not act on a registration that
        // failed.
        watched_ = watched;
        // A constructor that throws does not reach its own destructor, so the listener has to be
        // removed by hand here.
        try {
            node const hooks = trevo::treeutil::acquire_entry(settings, "hooks");
            // A hook missing from the entry gives a null node, and run_hook drops the changes
            // meant for it.
            on_child_inserted_ = trevo::treeutil::get_entry(hooks, "on_child_inserted");
            on_child_removed_ = trevo::treeutil::get_entry(hooks, "on_child_removed");
            on_attribute_changed_ = trevo::treeutil::get_entry(hooks, "on_attribute_changed");
            node const on_existing = trevo::treeutil::get_entry(hooks, "on_existing_children");
            if (on_existing) run_on_existing_children(engine, on_existing);
        } catch (...) {
            // The caller sees no watcher: leave no listener behind.
            unregister();
            throw;
        }
    }
    ~sentinel() override { unregister(); }

    void pre(schedule::item) override {}
    void run(schedule::item) override {}
    void post(schedule::item) override {}

    void child_inserted(node const&, node const& child) override {
        run_hook(on_child_inserted_, {{"child_name", child->get_entry_name()}});
    }
    void child_removed(node const&, node const& child, node const&) override {
        run_hook(on_child_removed_, {{"child_name", child->get_entry_name()}});
    }
    // A move in counts as an insertion and a move away as a removal, with the same hooks and
    // variables.
    void child_moved(node const& new_parent, node const& child, node const&, std::string const&, node const&) override {
        child_inserted(new_parent, child);
    }
    void child_moved_away(node const&, node const& child, node const& old_parent, std::string const&,
                          node const& old_previous_sibling) override {
        child_removed(old_parent, child, old_previous_sibling);
    }
    void attribute_changed(node const& child, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override {
        run_hook(on_attribute_changed_, {{"attribute_name", name},
                                         {"attribute_old", old_value},
                                         {"attribute_value", new_value},
                                         {"attribute_path", trevo::treeutil::path(child)},
                                         {"child_name", child->get_entry_name()}});
    }
    void child_replaced(node const&, node const&, node const&, node const&) override {}
    void text_changed(node const&, std::string const&, std::string const&) override {}

private:
    // The children's hooks go in pieces behind the ready I/O; what the
    // watcher hears meanwhile waits behind them. The work is the
    // sentinel's: gone with it (a reset, the handler disabled), the rest is
    // not scheduled.
    void run_on_existing_children(schedule::sequencer const& engine, node const& hook) {
        if (logger_->should_log(95))
            logger_->stream(95) << "Found initial entries hook - running on " << watched_->get_entry_name() << "\n";
        // Stored before the work is posted, so changes heard before the first piece already queue.
        existing_ = std::make_shared<existing_children>();
        existing_->hook = hook;
        existing_->children = watched_->create_snapshot();
        // The lasting strong reference is existing_; a strong one in the lambdas would keep the
        // state alive after the sentinel.
        std::weak_ptr<existing_children> const work = existing_;
        // The lambdas take copies of the context and the logger instead of this, which may be gone
        // when a piece runs.
        kerrow::post_in_pieces(
            engine.asio(),
            {.what = "a sentinel's hooks for the children there",
             .sizes = &existing_hook_pieces,
             .hold = trevo::piece_lock(watched_->get_document()),
             .owner = kerrow::owned_by(work),
             .logger = logger_},
            [work, context = context_, logger = logger_](kerrow::piece& p) {
                std::shared_ptr<existing_children> const w = work.lock();
                schedule::sequencer const e = context.get_sequencer();
                // Returning true ends the work; false asks for another piece.
                if (!w || !e) return true;
                // At least 1, because done % look would otherwise divide by zero.
                std::size_t const look = std::max<std::size_t>(p.sizes().steps_per_look, 1);
                for (std::size_t done = 1;; ++done) {
                    // Snapshot first, then the queue: with children a and b there and c inserted
                    // meanwhile, the hooks go out as a, b, c.
                    if (w->next < w->children->get_children().size()) {
                        std::string const& name = w->children->get_children()[w->next++]->get_entry_name();
                        if (logger->should_log(95)) logger->stream(95) << "\tScheduling child : " << name << "\n";
                        schedule_hook(e, w->hook, {{"child_name", name}});
                    } else if (!w->heard.empty()) {
                        // Moved out first, because pop_front() destroys the element.
                        hook_run const heard = std::move(w->heard.front());
                        w->heard.pop_front();
                        schedule_hook(e, heard.hook, heard.vars);
                    } else {
                        // Set in the same step that finds both sources empty, so no change is left
                        // waiting in the queue.
                        w->over = true;
                        return true;
                    }
                    // With 32 steps per look the clock is read after steps 32, 64 and so on; done
                    // starts again at 1 in each piece.
                    if (done % look == 0 && p.time_up()) return false;
                }
            },
            [work](std::exception_ptr const& error) {
                // Failed: what it heard meanwhile is lost with it (the
                // runner's line tells why); later changes run at once.
                if (!error) return;
                if (auto const w = work.lock()) {
                    // Without this, run_hook would go on filling a queue that nothing empties.
                    w->over = true;
                    w->heard.clear();
                }
            });
    }

    static void schedule_hook(schedule::sequencer const& engine, node const& hook, variables const& vars) {
        // Each run gets an item of its own, with its variables set before it is scheduled.
        schedule::item const i = engine.create_context(hook);
        for (auto const& [name, value] : vars) i.set_variable(name, value);
        i.schedule();
    }

    void run_hook(node const& hook, variables vars) {
        if (!hook) return;
        // Behind the hooks of the children there at the start.
        if (existing_ && !existing_->over) {
            existing_->heard.push_back({hook, std::move(vars)});
            return;
        }
        schedule::sequencer const engine = context_.get_sequencer();
        // With the engine gone the change is dropped.
        if (!engine) return;
        schedule_hook(engine, hook, vars);
    }

    void unregister() {
        if (watched_) watched_->remove_child_listener(this);
        // Cleared so that a second call does nothing.
        watched_ = node();
    }

    kerrow::logger_ptr logger_;
    node watched_;
    node on_child_inserted_, on_child_removed_, on_attribute_changed_;
    schedule::item context_;
    // Null when there is no hook for existing children; run_hook then schedules at once.
    std::shared_ptr<existing_children> existing_;
};

} // namespace

plugin_definition const& sentinel_plugin() {
    // Built on the first call; later calls return the same object, so the reference stays valid.
    static plugin_definition const definition = plugin_definition()
                                                    .actor("sentinel", make_actor_handler<sentinel>("sentinel"))
                                                    .handler("sentinel", "sentinel")
                                                    .initialize_actor("sentinel", "sentinel");
    return definition;
}

} // namespace tollary::plugin
