/*
 * Schedules the children of a timealign element by the time patterns in their begin and end
 * attributes, and looks at each one again when its window next changes. Tree changes reach
 * matchdata, which turns them into additions, made at once or queued until add_held_back works
 * them off one by one. An addition builds a timealign_child, works out the window state, schedules
 * the child if it is inside and queues a re-evaluation item for the next change. From that item
 * reevaluate_child runs the same addition again. The filter at the end uses the same window
 * calculation but schedules nothing.
 */
#include "sequencer/timealign.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "kerrow/time/time.hpp"
#include "sequencer/moment_timer.hpp"
#include "sequencer/sequencer.hpp"
#include "sequencer/text_access.hpp"
#include "sequencer/time_pattern.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

namespace {

// Whole seconds since 1970, rounded down.
std::int64_t seconds_of(moment const& m) {
    std::int64_t const ns = m.system().count();
    std::int64_t s = ns / 1000000000;
    // Division truncates toward zero, so a negative remainder means the quotient is one too high:
    // -1 ns gives 0 with remainder -1 and becomes second -1.
    if (ns % 1000000000 < 0) --s;
    return s;
}

moment moment_of_seconds(std::int64_t s) { return moment(kerrow::time::from_seconds(s)); }

// Whether a node is inside the window of its begin and end patterns at
// second t, and the second of the window's next change (0: none).
struct window_state {
    bool inside = false;
    std::int64_t next_change = 0;
};

// The window runs from the last begin match up to, but not including, the first end match after
// it. With begin matching at 100 and end at 160, t = 130 is inside with the next change at 160,
// while t = 160 is outside and waits for the next begin. If either pattern yields no match, the
// default state is returned, so the node is neither scheduled nor re-evaluated.
window_state window_at(std::string const& begin, std::string const& end, std::int64_t t, trevo::node const& n) {
    std::int64_t const b = previous_matching_time(begin, t);
    // Searching from b + 1 keeps an end that matches the begin second itself from closing the
    // window at once.
    std::int64_t const e = b != 0 ? next_matching_time(end, b + 1) : 0;
    if (b == 0) {
        std::cerr << "Invalid begin pattern: " << begin << "\n"
                  << "Element path:" << trevo::treeutil::path(n) << "\n";
        return {};
    }
    if (e == 0) {
        std::cerr << "Invalid end pattern: " << end << "\n"
                  << "Element path:" << trevo::treeutil::path(n) << "\n";
        return {};
    }
    if (b >= e) {
        std::ostringstream report;
        report << "Invalid interval: \n"
               << "Begin pattern: " << begin << "\n"
               << "End pattern: " << end << "\n";
        if (n)
            report << "Element path: " << trevo::treeutil::path(n) << "\n"
                   << "Message: " << n->get_attribute("Message") << "\n";
        report << "Base time:" << kerrow::asctime(kerrow::localtime(kerrow::time::from_seconds(t)));
        std::cerr << report.str();
        return {};
    }
    if (t >= e || t < b) return {false, next_matching_time(begin, t)};
    return {true, e};
}

} // namespace

// -- timealign_child ---------------------------------------------------------

timealign_child::timealign_child(item p, trevo::node child_element) : timeline_child(std::move(p)) {
    // The child hangs under the re-evaluation item, which hangs under the timealign item, and both
    // stand for the same element. The logic node comes last because its lookup reads child, which
    // the base constructor used here leaves unset.
    reevaluation_item = parent.subitem(child_element);
    child = item(reevaluation_item, std::move(child_element));
    set_logic_node();
}

bool timealign_child::is_eligible(trevo::node settings) {
    if (!parent.is_active()) {
        std::cerr << "timealign: error: Trying to add interval to an inactive\ntimealign item.  Skipping.\n";
        return false;
    }
    trevo::node const element = child.element();
    if (!element || element->type() != trevo::node_types::element_node) return false;
    // If the settings name no attribute, every element passes; otherwise its value must be
    // "carousel".
    std::string const attribute = get_string(parent, settings, "attribute");
    if (!attribute.empty() && element->get_attribute(attribute) != "carousel") return false;
    return true;
}

void timealign_child::schedule(moment m) {
    trevo::node const element = child.element();
    // An interval is not scheduled itself: its children go directly under the timealign item, past
    // any logic node. Without a sequencer nothing is scheduled.
    if (element && element->name() == "interval") {
        if (sequencer engine = parent.get_sequencer()) engine.schedule_children(parent, element, m);
        return;
    }
    timeline_child::schedule(m);
}

void timealign_child::prepare_reevaluation_parent(std::int64_t t) {
    reevaluation_item.set_actor_data(std::make_shared<timealign_child_tag>());
    reevaluation_item.when(moment_of_seconds(t));
    reevaluation_item.move_to_pre_queue();
}

// -- adding and re-evaluating ------------------------------------------------

void timealign_add_interval(timealign_child& t, trevo::node settings, moment m, item to_finish) {
    if (!t.is_eligible(std::move(settings))) return;
    trevo::node const element = t.child.element();
    std::string const end = element->get_attribute("end");
    std::string const begin = element->get_attribute("begin");
    sequencer const engine = t.parent.get_sequencer();
    // Without a sequencer the requested time stands in for the clock, so nothing counts as late.
    moment const now = engine ? engine.get_timer()->now() : m;
    std::int64_t const s = seconds_of(m);
    std::int64_t const n = seconds_of(now);

    window_state state;
    if (begin.empty()) {
        // No begin means inside with no change ahead, even if an end is set.
        state = {true, 0};
    } else if (!end.empty()) {
        // A late request is judged by the clock: with s = 100 and n = 170, a window from 100 to
        // 160 is already over.
        state = window_at(begin, end, std::max(s, n), element);
    } else {
        // A child with only a begin is a trigger: it starts at the matching
        // second itself.
        state.inside = next_matching_time(begin, s) == s;
        if (state.inside)
            state.next_change = s + 1;
        else
            state.next_change = next_matching_time(begin, s < n ? n : s);
    }
    if (m < now) m = now;

    if (state.next_change != 0) {
        // The re-evaluation must fall in a later second than the start. A trigger for second 100
        // handled at 105 has a next change of 101, but m has been raised to 105, so it is looked
        // at again at 106.
        t.prepare_reevaluation_parent(std::max(state.next_change, seconds_of(m) + 1));
        if (state.inside) t.schedule(m);
        if (!end.empty()) to_finish.move_to_post_queue();
        return;
    }
    // Reached when no change lies ahead. Either the child has no begin and starts now, unless it
    // is an "entry", or no match was found and it is left alone.
    if (state.inside && element->name() != "entry") t.schedule(m);
}

void timealign_add_interval(item const& timealign_item, trevo::node const& settings, trevo::node const& child_element,
                            std::string const& cause, moment m, item to_finish) {
    timealign_item.set_variable("cause", cause);
    timealign_child t(timealign_item, child_element);
    timealign_add_interval(t, settings, m, std::move(to_finish));
}

void timealign_add_interval(item const& timealign_item, trevo::node const& settings, trevo::node const& child_element,
                            std::string const& cause) {
    timealign_add_interval(timealign_item, settings, child_element, cause, timealign_item.when(), item());
}

void reevaluate_child(item r, trevo::node settings) {
    if (!r.is_active()) return;
    item const parent = r.parent();
    if (!parent) return;
    // The item r comes from an earlier round: its parent is the timealign item and its time is the
    // second of the change. This round creates a new re-evaluation item and passes r along as the
    // one to finish.
    timealign_add_interval(parent, settings, r.element(), "reschedule", r.when(), r);
}

// -- matchdata ---------------------------------------------------------------

matchdata::matchdata(trevo::node settings, schedule::item timealign_item)
    : settings(std::move(settings)), item(std::move(timealign_item)) {}

matchdata::~matchdata() = default;

// Additions now collect in held_ until add_held_back finds it empty or drop_held_back discards
// them.
void matchdata::hold_back() { holding_back_ = true; }

bool matchdata::add_held_back() {
    if (held_.empty()) {
        holding_back_ = false;
        return false;
    }
    addition const a = std::move(held_.front());
    // The entry leaves both the index and the queue before make runs, so a change to the same
    // child heard meanwhile is queued afresh instead of touching an entry in use.
    held_by_child_.erase(a.child.get());
    held_.pop_front();
    make(a);
    return true;
}

void matchdata::drop_held_back() noexcept {
    holding_back_ = false;
    held_by_child_.clear();
    held_.clear();
}

// The index held_by_child_ points into held_, so the two must change together. Changes to A, B and
// A again leave B, then A with its latest cause and renew flag.
void matchdata::add(addition a) {
    if (!holding_back_) {
        make(a);
        return;
    }
    // A child's last change decides its addition: it goes behind the
    // others heard since.
    if (auto const held = held_by_child_.find(a.child.get()); held != held_by_child_.end()) {
        held_.erase(held->second);
        held_by_child_.erase(held);
    }
    // The key is read before the move, which may leave a.child empty. The queued handle keeps the
    // node, and so its address, valid as a key.
    trevo::node_impl const* const key = a.child.get();
    held_.push_back(std::move(a));
    held_by_child_.emplace(key, std::prev(held_.end()));
}

void matchdata::make(addition const& a) const {
    schedule::item const ta = item.lock();
    if (!ta) return;
    // Earlier subitems go first, or they would stand beside the new ones. This happens before
    // eligibility is tested, so a child whose attribute has left "carousel" is stopped without a
    // replacement.
    if (a.renew)
        if (sequencer engine = ta.get_sequencer()) engine.deactivate_subitems(a.child, ta);
    timealign_add_interval(ta, settings, a.child, a.cause);
}

void matchdata::cause_add_interval(trevo::node const& child, std::string const& cause) { add({child, cause, true}); }

void matchdata::reschedule(trevo::node const& child) { cause_add_interval(child, "attribute"); }

void matchdata::child_attribute_changed(schedule::item, trevo::node child, std::string const& name,
                                        std::string const& old_value, std::string const& new_value) {
    if (name == "begin" || name == "end") {
        reschedule(child);
        return;
    }
    if (name == "start_ttl") {
        child->set_attribute("ttl", new_value);
        reschedule(child);
        return;
    }
    schedule::item const ta = item.lock();
    if (ta && name == get_string(ta, settings, "attribute"))
        cause_add_interval(child, old_value == "jump" ? "jump" : "attribute");
}

void matchdata::attribute_changed(schedule::item i, trevo::node element, std::string const& name,
                                  std::string const&, std::string const& new_value) {
    schedule::item const ta = item.lock();
    if (!ta) return;
    // With a settings attribute of "state" the key is "schedule_next_state", and its value says
    // which child to jump to.
    std::string const key = "schedule_next_" + get_string(ta, settings, "attribute");
    if (name != key || new_value.empty() || !i) return;
    std::string const target = element->get_attribute(key);
    trevo::node child = trevo::treeutil::find_child_element(element, target);
    if (!child) {
        std::cerr << "SetAsNext to invalid element: '" << target << "' ignored.\n";
        return;
    }
    cause_add_interval(child, "jump");
}

void matchdata::child_inserted(schedule::item, trevo::node child) { add({std::move(child), "insertion", false}); }

void matchdata::child_removed(schedule::item, trevo::node child) {
    auto const held = held_by_child_.find(child.get());
    if (held == held_by_child_.end()) return;
    // A child removed before its turn must not be scheduled by a later add_held_back.
    held_.erase(held->second);
    held_by_child_.erase(held);
}

// -- filter ------------------------------------------------------------------

bool timealign_filter::use_node(item, trevo::node n, moment m) {
    if (!n) return true;
    std::string const begin = n->get_attribute("begin");
    std::string const end = n->get_attribute("end");
    // Unlike in timealign_add_interval, a begin without an end is no trigger here: the node is
    // reported and still used.
    if (begin.empty() != end.empty()) {
        std::cerr << "inconsistent use of begin/end attributes at " << trevo::treeutil::path(n) << "\n";
        return true;
    }
    if (begin.empty()) return true;
    return window_at(begin, end, seconds_of(m), n).inside;
}

use_window timealign_filter::next_use(item i, trevo::node n, moment m) {
    std::string const begin = n ? n->get_attribute("begin") : std::string();
    std::string const end = n ? n->get_attribute("end") : std::string();
    if (use_node(std::move(i), n, m)) {
        if (!end.empty()) return {use_time(m), use_time(moment_of_seconds(next_matching_time(end, seconds_of(m))))};
        return {use_time(m), use_time::infinity()};
    }
    if (!begin.empty() && !end.empty())
        return {use_time(moment_of_seconds(next_matching_time(begin, seconds_of(m)))), use_time(m)};
    return {use_time(m), use_time::infinity()};
}

void timealign_filter::add_child(node_filter) {
    throw child_not_accepted_error("The timealign filter may not contain children.");
}

} // namespace tollary::schedule
