/*
 * Keeps a queue of next states for one state node and works through it one transition at a time.
 * An item's first run may change the queue in plan, and check follows. When the node is not busy,
 * check takes the front entry, writes its values to the current entry, schedules the transition
 * logic and sets the busy time. Then advance puts the following entry's planning item into the pre
 * queue for the end of that time, which leads back to check. Items hold only a weak link to the
 * plan, and letting go of an item also triggers advance.
 */
#include "state_plan.hpp"

#include <algorithm>
#include <iostream>
#include <utility>

#include "kerrow/time/time.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// Decimal seconds; 0 for anything else.
double seconds_of(std::string const& text) {
    if (text.empty()) return 0;
    try {
        return kerrow::as_seconds(kerrow::timedelta::from_string(text));
    } catch (kerrow::bad_time_value const&) {
        return 0;
    }
}

double duration_of(trevo::node const& n) { return seconds_of(n->get_attribute("duration")); }

// A sub-item of `parent` for the logic node, x seconds after the parent's
// moment; gives when its logic ends.
double schedule_logic(schedule::item const& parent, trevo::node const& logic, double x) {
    // The result counts from the parent's moment, not from now: with x = 2 and a duration of 1.5,
    // the logic starts 2 seconds after the parent and 3.5 is returned.
    schedule::item const sub(parent, logic);
    if (x != 0) {
        schedule::moment m = sub.when();
        m += kerrow::timedelta::from_seconds(x);
        sub.when(m);
    }
    sub.schedule();
    return x + duration_of(logic);
}

planned_state make_planned_state(state_values base, schedule::item const& i, trevo::node const& value) {
    // Starts from a copy of the preceding state and changes one key, so keys not mentioned carry
    // over. An empty text or "null" removes the key.
    planned_state p{std::move(base), i, 0};
    std::string text = i.flatten_children(value);
    if (text == "null") text.clear();
    std::string const key = value->get_attribute("key");
    if (text.empty())
        p.values.erase(key);
    else
        p.values[key] = std::move(text);
    // Only the directly following sibling counts; a text node between the two elements would hide
    // the custom duration.
    trevo::node_impl const* next = value->next_sibling();
    if (next && next->type() == trevo::node_types::element_node && next->name() == "custom_duration")
        p.custom_duration = seconds_of(i.flatten_children(trevo::node(const_cast<trevo::node_impl*>(next))));
    return p;
}

} // namespace

planning_state::~planning_state() {
    std::shared_ptr<std::function<void()>> const callback = callback_.lock();
    if (!callback) return;
    // An exception that left a destructor would end the program, so a failure to queue is reported
    // here instead.
    try {
        (*callback)();
    } catch (std::exception const& e) {
        std::cerr << "state: the next planned state could not be queued: " << e.what() << "\n";
    }
}

std::shared_ptr<state_plan> state_plan::create(trevo::node const& state_node, kerrow::logger_ptr const& handler_logger,
                                               std::shared_ptr<schedule::moment_timer const> timer) {
    std::shared_ptr<state_plan> plan(new state_plan(state_node, handler_logger, std::move(timer)));
    // The callback is made after construction because it needs a weak pointer to the finished
    // plan. The plan owns the callback, and the callback holds the plan weakly, so the two do not
    // keep each other alive.
    plan->advance_callback_ = std::make_shared<std::function<void()>>([weak = std::weak_ptr<state_plan>(plan)] {
        if (auto p = weak.lock()) p->advance();
    });
    return plan;
}

state_plan::state_plan(trevo::node const& state_node, kerrow::logger_ptr const& handler_logger,
                       std::shared_ptr<schedule::moment_timer const> timer)
    : current_(trevo::treeutil::get_entry(state_node, "current")),
      logger_(handler_logger->create_sublogger(trevo::treeutil::path(state_node), -1)),
      timer_(std::move(timer)) {
    if (!current_) {
        current_ = state_node->get_document()->create_element("entry");
        current_->set_attribute("name", "current");
        state_node->insert_before(current_, trevo::node::null);
    }
}

void state_plan::plan(schedule::item const& i) {
    // Set before the early returns below, so that a reset or a refused suggestion also counts as
    // planned and is not repeated on the item's next run.
    i.set_actor_data(std::make_shared<planning_state>(advance_callback_));
    // Entries left behind by an item that is gone or no longer active must not be appended to, nor
    // make a suggestion look refused.
    schedule::item const running = running_item_.lock();
    if (!running || !running.is_active()) {
        planned_.clear();
        if (logger_->should_log(80)) logger_->stream(80) << "Clearing next states. Running state item is not active.\n";
    }
    std::string const kind = i.element()->get_attribute("plan");
    if (kind == "reset") {
        reset(i);
        return;
    }
    if (kind == "suggest") {
        if (!planned_.empty() || is_busy(i)) {
            if (logger_->should_log(85))
                logger_->stream(85) << "Already busy with a plan with " << planned_.size() << " planned next states. "
                                    << "Ignoring suggestion.\n";
            return;
        }
        if (logger_->should_log(85))
            logger_->stream(85) << "Accepting suggestion, since no next states "
                                << "are planned and currently not busy.\n";
    }
    // build_plan still reads planned_ for "append" and "prepend", so the new list is built apart
    // and swapped in only when complete.
    planned_ = build_plan(i, kind);
    dump();
    if (logger_->should_log(85)) logger_->stream(85) << "The new plan has " << planned_.size() << " planned next states.\n";
}

std::deque<planned_state> state_plan::build_plan(schedule::item const& i, std::string const& kind) {
    state_values const old_state = read_state(current_);
    if (logger_->should_log(85)) logger_->stream(85) << "Current (old) state: " << state_text(old_state) << "\n";
    std::string const force = i.element()->get_attribute("force");
    if (logger_->should_log(85)) logger_->stream(85) << "plan: " << kind << ", force: " << force << "\n";
    // Without this flag, a list whose last entry equals the current state is emptied below: in
    // state "a", the values "b" and "a" plan nothing. The flag stays set for the transitions of
    // this plan, where it also lets a state be entered again from itself.
    force_flag_ = !force.empty() || kind == "replace";

    std::deque<planned_state> list;
    if (kind == "append") list = planned_;
    if (force == "current") list.push_back({planned_.empty() ? old_state : planned_.back().values, i, 0});
    parse_values(list, old_state, i);
    if (kind == "prepend") list.insert(list.end(), planned_.begin(), planned_.end());
    // Already in the target state.
    if (!force_flag_ && !list.empty() && list.back().values == old_state) list.clear();
    return list;
}

void state_plan::parse_values(std::deque<planned_state>& list, state_values const& base,
                              schedule::item const& i) const {
    trevo::node const e = i.element();
    bool any_value = false;
    // Each value builds on the entry before it. From an empty state, key "x" with "1" and then key
    // "y" with "2" give two entries, the second holding both keys.
    for (trevo::node c(e->first_child()); c; c = trevo::node(c->next_sibling())) {
        if (c->type() != trevo::node_types::element_node || c->name() != "value") continue;
        any_value = true;
        list.push_back(make_planned_state(list.empty() ? base : list.back().values, i, c));
    }
    if (any_value) return;
    // With no value element, the element's own content becomes the main text, stored under the
    // empty key; the other keys come from base.
    std::string const text = i.flatten_children(e);
    state_values values = base;
    values[std::string()] = text;
    list.push_back({std::move(values), i, 0});
    if (logger_->should_log(85))
        logger_->stream(85) << "  Planning state '" << text << "'. (" << list.size() << ")\n";
}

void state_plan::check(schedule::item const& i) {
    if (logger_->should_log(85)) logger_->stream(85) << "Checking state:\n";
    if (is_busy(i)) {
        advance();
        return;
    }
    drop_inactive();
    if (planned_.empty()) return;
    // Taken off the queue first, so that advance below sees the entry after this one. The local
    // copy keeps the planning item at hand during the transition.
    planned_state const next = std::move(planned_.front());
    planned_.pop_front();
    state_values const old_state = read_state(current_);
    double const d = transition_duration(old_state, next);
    if (logger_->should_log(85)) logger_->stream(85) << "Total transition duration: " << d << "\n";
    set_busy_until(i, d);
    // One item can plan several states in a row. If it were still recorded as running, advance
    // would take it for already queued and its next state would never be entered.
    running_item_ = schedule::weak_item();
    advance();
}

// The comparison is strict because advance queues items for exactly busy_until_; such an item must
// find the plan free.
bool state_plan::is_busy(schedule::item const& i) const { return i.when() < busy_until_; }

void state_plan::set_busy_until(schedule::item const& i, double seconds) {
    schedule::moment const now = timer_->now();
    // Counts from the later of the clock and the item's moment. For an item due at 10 and 3
    // seconds of logic, the plan is busy until 15 if the clock reads 12, and until 13 if it reads
    // 9.
    busy_until_ = now < i.when() ? i.when() : now;
    busy_until_ += kerrow::timedelta::from_seconds(seconds);
}

void state_plan::drop_inactive() {
    while (!planned_.empty() && !planned_.front().planning_item.is_active()) planned_.pop_front();
}

void state_plan::advance() {
    drop_inactive();
    if (planned_.empty()) return;
    schedule::item const& next = planned_.front().planning_item;
    schedule::item const running = running_item_.lock();
    // The item is already queued for this entry. If another item was queued, it has been overtaken
    // by a newer plan and is taken out before the new one goes in.
    if (running && running == next) return;
    if (running) running.remove_from_container();
    next.when(busy_until_);
    next.move_to_pre_queue();
    running_item_ = next;
}

double state_plan::transition_duration(state_values const& old_state, planned_state const& next) {
    transition_context t;
    t.item = next.planning_item;
    t.item.set_variable("new_state", state_text(next.values));
    t.item.set_variable("old_state", state_text(old_state));

    std::string const logic = schedule::get_string(t.item, "logic");
    if (!logic.empty() && logic != "yes") {
        t.root = trevo::treeutil::get_entry(current_, logic);
        if (!t.root && logger_->should_log(20))
            logger_->stream(20) << "not valid transition logic path '" << logic << "'.\n";
    }
    // An empty logic setting, "yes" or a path that leads nowhere all fall back to the parent of
    // the current entry, that is, the state node.
    if (!t.root) t.root = trevo::node(current_->parent());

    // Written before any logic is scheduled; from here on the former state is known only from
    // old_state.
    write_state(current_, next.values);
    schedule_transition_logic(t, old_state, next);
    return t.total;
}

void state_plan::schedule_transition_logic(transition_context& t, state_values const& old_state,
                                           planned_state const& next) const {
    std::string const old_text = state_text(old_state);
    std::string const new_text = state_text(next.values);
    auto present = [&t](std::string const& path) { return trevo::treeutil::get_entry(t.root, path); };
    // Looks for logic named after the state text, then for "default". A state without text is
    // looked up as "null", for example "in/null".
    auto variant = [&present](std::string const& prefix, std::string const& text) {
        trevo::node n = present(prefix + "/" + text);
        return n ? n : present(prefix + "/default");
    };
    auto run_at = [&t](trevo::node const& logic, double x) {
        double const end = schedule_logic(t.item, logic, x);
        t.total = std::max(t.total, end);
        return end;
    };

    // Offset is where the next step starts and total is the latest end so far. With out logic of 1
    // second and in logic of 2, out starts at 0, during and in both start at 1, and total is at
    // least 3.
    trevo::node const specific = present("transition/" + old_text + "/" + new_text);
    if (specific) t.offset = run_at(specific, t.offset);
    // Reached unforced when a plan repeats a state: from "a", the values "b" and "b" make a second
    // step that runs only "transition/b/b", if present.
    if (!force_flag_ && next.values == old_state) return;

    trevo::node const out = variant("out", old_text);
    if (out) t.offset = run_at(out, t.offset);

    // The during logic of the state left ends here.
    if (schedule::sequencer engine = t.item.get_sequencer()) engine.deactivate(current_);
    if (trevo::node const during = variant("during", new_text)) {
        // The during logic hangs on an item for the current entry, so that deactivating that entry
        // at the next change ends it. The deactivation must therefore come before this holder is
        // made.
        schedule::item const holder(t.item, current_);
        t.total = std::max(t.total, schedule_logic(holder, during, t.offset));
    }
    // Specific transition logic stands in for the in logic and the default transition, but not for
    // out and during.
    if (specific) return;

    trevo::node const in = variant("in", new_text);
    if (in) t.offset = run_at(in, t.offset);

    if (!out && !in) {
        if (trevo::node const fallback = present("default_transition")) {
            double const end = schedule_logic(t.item, fallback, 0);
            // A positive custom duration replaces the end of the fallback logic, even if shorter:
            // with 2 seconds of logic and a custom 5, total is at least 5. It has no effect when
            // out or in logic exists.
            t.total = std::max(t.total, next.custom_duration > 0 ? next.custom_duration : end);
        }
    }
}

void state_plan::reset(schedule::item const& i) {
    busy_until_ = schedule::moment();
    planned_.clear();
    if (schedule::item const running = running_item_.lock()) running.deactivate();
    std::deque<planned_state> list;
    // The values are chained as in a normal plan, but only the last result is written and no
    // transition logic runs. The check that follows finds nothing planned.
    parse_values(list, read_state(current_), i);
    if (!list.empty()) write_state(current_, list.back().values);
}

void state_plan::dump() const {
    if (logger_->should_log(85)) {
        auto line = logger_->stream(85);
        line << "current: " << trevo::treeutil::path(current_) << "\n";
        // The item's address shows which entries were planned by the same item.
        for (planned_state const& p : planned_)
            line << "    " << state_text(p.values) << " " << static_cast<void const*>(p.planning_item.impl()) << "\n";
    }
    if (logger_->should_log(80)) logger_->stream(80) << "has " << planned_.size() << " next states.\n";
}

} // namespace tollary::plugin
