// The itemdriver state at work: start and stop, the play loop that hands
// the player one element each time it runs, waiting on an endless
// iterator, the player's callbacks with the `on_enter` hook, set as next
// with the `on_set_as_next` hook, and the resume behaviour.

#include <set>

#include "itemdriver/itemdriver_state.hpp"
#include "handler_pieces/changes_below.hpp"
#include "sequencer/use_time.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/errors.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

kerrow::pieces_of itemdriver_state::pieces_of(char const* what) const {
    return {.what = what,
            .sizes = &itemdriver_play_pieces,
            .hold = trevo::piece_lock(item_.element()->get_document()),
            .owner = kerrow::owned_by(std::weak_ptr<itemdriver_state*>(self_)),
            .logger = logger_};
}

void itemdriver_state::start() {
    if (logger_->should_log(80)) logger_->write(80, "Starting.\n");
    stopped_ = 0;
    play();
}

void itemdriver_state::play() {
    if (stopped_ == 1) return;
    if (top_iterator_.is_null()) {
        if (logger_->should_log(85)) logger_->write(85, "No iterator. Nothing to play.");
        waiting_ = true;
        return;
    }
    // The walk under way gives the element; the walk to the continue
    // position plays once it is over.
    if (walking_ || positioning_) return;
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    walking_ = true;
    std::uint64_t const walk = ++walk_;
    kerrow::run_in_pieces(
        engine.asio(),
        pieces_of("the itemdriver's walk to its next element"),
        [this, walk](kerrow::piece& p) { return walk_piece(walk, p); },
        // Also after a failure: the next play walks again. Called after the
        // state went (its owner gone), it does nothing.
        [this, walk, alive = std::weak_ptr<itemdriver_state*>(self_)](std::exception_ptr) {
            if (alive.expired()) return;
            if (walk == walk_) walking_ = false;
        });
}

bool itemdriver_state::walk_piece(std::uint64_t walk, kerrow::piece& p) {
    // Stopped, or the top node gone, meanwhile: nothing is played.
    if (walk != walk_ || stopped_ == 1 || top_iterator_.is_null()) return true;
    schedule::node_filter use =
        player_ && player_->skips_custom_actions() ? no_custom_action_filter_ : filter_;
    schedule::next_within found;
    do {
        std::size_t steps = p.sizes().steps_per_look;
        found = top_iterator_.get_next_within(item_, use, steps);
    } while (!found.node && found.more && !p.time_up());
    if (!found.node && found.more) return false;
    // The result, at one instant.
    walking_ = false;
    trevo::node const next = found.node;
    if (!next) {
        nothing_to_play();
        return true;
    }
    if (logger_->should_log(50)) logger_->stream(50) << "Play " << trevo::treeutil::path(next) << "\n";
    if (!player_) {
        if (logger_->should_log(20)) logger_->write(20, "No valid player. Check handler configuration.\n");
        return true;
    }
    waiting_ = false;
    if (beancounter_) beancounter_->element_planned(next);
    // The player may call back into this state; it must outlive the call.
    std::shared_ptr<elements_player> const player = player_;
    player->add_element(next);
    return true;
}

void itemdriver_state::nothing_to_play() {
    if (!top_iterator_.endless()) return;

    waiting_ = true;
    if (logger_->should_log(40)) logger_->write(40, "No node available. Monitoring iterators.\n");
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    schedule::moment const now = engine.get_timer()->now();
    iterator_monitor_ = schedule::iterator_monitor::create(
        item_, filter_, bound(&itemdriver_state::iterator_monitor_callback), now, logger_);
    // The monitor looks at every node the iterator depends on: in pieces,
    // as the walk. A play, a stop or the top node's change meanwhile ends
    // it; a node it looked at that changes meanwhile calls back as after
    // it, and so does a change below the top node heard meanwhile (one
    // before the monitor came to its node would not be watched).
    std::uint64_t const walk = ++walk_;
    schedule::node_iterator_impl const* const walked = top_iterator_.impl();
    auto const heard = std::make_shared<changes_below>(item_.element()->get_document());
    heard->watch_below(top_iterator_.get_iterator_node());
    kerrow::run_in_pieces(
        engine.asio(),
        pieces_of("the itemdriver's look at its iterator's next moment"),
        [this, walk, walked, monitor = iterator_monitor_, heard](kerrow::piece& p) {
            return monitor_piece(walk, walked, monitor, *heard, p);
        });
}

bool itemdriver_state::monitor_piece(std::uint64_t walk, schedule::node_iterator_impl const* walked,
                                     schedule::iterator_monitor const& monitor, changes_below const& heard,
                                     kerrow::piece& p) {
    if (walk != walk_ || top_iterator_.impl() != walked || iterator_monitor_.is_null()) return true;
    std::optional<schedule::use_time> found;
    do {
        std::size_t steps = p.sizes().steps_per_look;
        found = monitor.monitor_within(top_iterator_, steps);
    } while (!found && !p.time_up());
    if (!found) return false;
    if (heard.changed()) {
        iterator_monitor_callback();
        return true;
    }
    schedule::use_time const next_try = *found;
    if (logger_->should_log(40)) logger_->stream(40) << "Next moment to try: " << next_try << "\n";
    if (next_try.infinite) return true;
    schedule::sequencer const engine(engine_);
    if (!engine) return true;

    trevo::node const callback = item_.element()->get_document()->create_element("callback");
    schedule::item const timed(engine, callback, next_try.when);
    // A new target: the callback elements queued before find theirs gone.
    pending_callback_ =
        std::make_shared<std::function<void()>>(bound(&itemdriver_state::possibly_new_elements_callback));
    timed.set_actor_data(std::make_shared<itemdriver_state_callpack>(pending_callback_));
    timed.move_to_pre_queue();
    return true;
}

// The engine's iterator monitor calls back as a task of the engine, so this
// runs on the engine thread already; the hop keeps the monitor out of its
// own callback.
void itemdriver_state::iterator_monitor_callback() {
    if (logger_->should_log(85)) logger_->write(85, "Iterator monitor callback.\n");
    iterator_monitor_ = schedule::iterator_monitor();
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    engine.get_task_serializer()->add_task(bound(&itemdriver_state::possibly_new_elements_callback),
                                           "possibly_new_elements_callback on main thread");
}

void itemdriver_state::possibly_new_elements_callback() {
    if (waiting_) play();
}

void itemdriver_state::player_requests_more() {
    if (logger_->should_log(50)) logger_->write(50, "Elements player requests more\n");
    play();
}

void itemdriver_state::element_ran_forwarder(trevo::node const& n) {
    if (beancounter_) beancounter_->element_ran(n);
}

void itemdriver_state::element_dropped_forwarder(trevo::node const& n) {
    if (beancounter_) beancounter_->element_dropped(n);
}

void itemdriver_state::stop() {
    if (logger_->should_log(80)) logger_->write(80, "Stopping.\n");
    stopped_ = 1;
    // A walk under way ends with nothing played.
    walking_ = false;
    positioning_ = false;
    ++walk_;
    pending_callback_.reset();
    if (player_) {
        std::shared_ptr<elements_player> const player = player_;
        player->stop();
    }
    // What the player took and never reported will not be reported now: its
    // planned runs must not hold the elements back after a new start.
    if (beancounter_) beancounter_->forget_planned_runs();
    if (resume_behavior_ == 0) {
        if (logger_->should_log(95)) logger_->write(95, "Applying resume action: restart\n");
        top_iterator_.reset();
    } else {
        if (logger_->should_log(95)) logger_->write(95, "Applying resume action: continue\n");
        set_continue_position();
    }
}

void itemdriver_state::set_continue_position() {
    if (top_iterator_.is_null()) return;
    if (top_iterator_.set_as_next(current_element_) != schedule::san_failed) {
        place_continue_position();
        return;
    }
    // Walk on to the first element the iterator takes back, in pieces: the
    // iterator passes over every element the filter refuses. One round at
    // most: an endless iterator offers its nodes again and again, and one
    // whose nodes all refuse ends its walk on its own.
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    positioning_ = true;
    std::uint64_t const walk = ++walk_;
    auto const tried = std::make_shared<std::set<trevo::node>>();
    schedule::node_iterator_impl const* const walked = top_iterator_.impl();
    kerrow::run_in_pieces(
        engine.asio(),
        pieces_of("the itemdriver's walk to its continue position"),
        [this, walk, walked, tried](kerrow::piece& p) { return continue_piece(walk, walked, *tried, p); },
        // A start meanwhile plays once the position is found (or the walk
        // failed); a stop or set as next meanwhile made a walk of its own.
        [this, walk, alive = std::weak_ptr<itemdriver_state*>(self_)](std::exception_ptr) {
            if (alive.expired() || walk != walk_) return;
            positioning_ = false;
            if (stopped_ == 0) play();
        });
}

bool itemdriver_state::continue_piece(std::uint64_t walk, schedule::node_iterator_impl const* walked,
                                      std::set<trevo::node>& tried, kerrow::piece& p) {
    // Another stop meanwhile, or the top node gone or replaced.
    if (walk != walk_ || top_iterator_.impl() != walked) return true;
    trevo::node const root = trevo::treeutil::get_entry(item_.element()->get_document().as_node(), elements_root_);
    do {
        std::size_t steps = p.sizes().steps_per_look;
        schedule::next_within const found = top_iterator_.get_next_within(item_, filter_, steps);
        if (!found.node) {
            if (found.more) continue;
            return true;
        }
        if (!tried.insert(found.node).second) return true;
        try {
            current_element_ = trevo::treeutil::subpath(found.node, root);
        } catch (trevo::trevo_error const&) {
            continue;
        }
        if (top_iterator_.set_as_next(current_element_) != schedule::san_failed) {
            place_continue_position();
            return true;
        }
    } while (!p.time_up());
    return false;
}

void itemdriver_state::place_continue_position() {
    top_iterator_.reset();
    if (top_iterator_.set_as_next(current_element_) != schedule::san_failed) {
        if (logger_->should_log(95)) logger_->stream(95) << current_element_ << " was set as next.\n";
    } else if (logger_->should_log(20)) {
        logger_->stream(20) << "Setting correct continue position failed.  "
                            << "Should have been " << current_element_ << ".\n";
    }
}

void itemdriver_state::set_as_next(std::string const& path) {
    if (logger_->should_log(40)) logger_->stream(40) << "Set as next: " << path << "\n";
    if (top_iterator_.is_null()) return;
    schedule::san_result const result = top_iterator_.set_as_next(path);
    if (result == schedule::san_set && positioning_) {
        // Set where the walk to the continue position would have put it:
        // the walk ends, and a start meanwhile plays from here.
        positioning_ = false;
        ++walk_;
        if (stopped_ == 0) play();
    }
    if (result == schedule::san_set) {
        std::string const full = elements_root_ + "/" + path;
        trevo::node const found = trevo::treeutil::get_entry(handler_->get_document().as_node(), full);
        if (!found) {
            if (logger_->should_log(30))
                logger_->stream(30) << "Cannot find out element at: " << full
                                    << " to set_as_next. The 'elements_root' configuration might be"
                                    << " set incorrectly. The playout probably misbehave.\n";
            return;
        }
        if (player_) {
            std::shared_ptr<elements_player> const player = player_;
            player->set_as_next(found);
        }
    } else if (result != schedule::san_ignored) {
        return;
    }
    run_hook("on_set_as_next", path);
}

void itemdriver_state::now_playing(trevo::node const& n) {
    std::string relative;
    try {
        trevo::node const root = trevo::treeutil::get_entry(n->get_document().as_node(), elements_root_);
        relative = trevo::treeutil::subpath(n, root);
    } catch (trevo::trevo_error const&) {
        if (logger_->should_log(95))
            logger_->write(95, std::string("now_playing callback on element not in iterator ") +
                                   "subtree. Assuming detached element and ignoring.\n");
        relative.clear();
    }
    if (!run_hook("on_enter", relative)) return;
    if (!relative.empty()) current_element_ = relative;
}

bool itemdriver_state::run_hook(char const* name, std::string const& element_path) {
    trevo::node const hook = trevo::treeutil::find_child_element(handler_, name);
    if (!hook) {
        if (std::string(name) == "on_set_as_next" && logger_->should_log(85))
            logger_->write(85, "No on_set_as_next configured in handler.\n");
        return true;
    }
    if (logger_->should_log(85))
        logger_->stream(85) << "Scheduling " << name << ": " << trevo::treeutil::path(hook) << "\n";
    schedule::sequencer const engine(engine_);
    if (!engine) return false;
    schedule::item const context = engine.create_context(hook);
    context.parent(item_);
    context.set_variable("element", element_path);
    context.move_to_pre_queue();
    return true;
}

} // namespace tollary::plugin
