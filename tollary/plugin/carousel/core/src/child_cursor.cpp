/*
 * Keeps a place among a carousel's children and walks on from it, round the end to the beginning,
 * until a predicate accepts a child. A walk first tries two stored targets, the back step and then
 * the set-as-next, and after them the siblings in order. It advances one candidate per step, so a
 * caller can run it through with next or spread it over pieces with its own walk. Beside the
 * current child a fall back point is kept, so that removals and moves don't lose the place.
 */
#include "carousel/child_cursor.hpp"

#include <utility>

#include "carousel/carousel_element.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// Text and the carousel's own settings are no place to stand on.
bool is_element(trevo::node_impl* n) { return !is_setting_child(trevo::node(n)); }

} // namespace

trevo::node first_child_element(trevo::node const& n) {
    if (!n) return {};
    for (trevo::node_impl* c = n->first_child(); c; c = c->next_sibling())
        if (is_element(c)) return trevo::node(c);
    return {};
}

trevo::node last_child_element(trevo::node const& n) {
    if (!n) return {};
    for (trevo::node_impl* c = n->last_child(); c; c = c->previous_sibling())
        if (is_element(c)) return trevo::node(c);
    return {};
}

// Doesn't wrap: empty after the last child. Going round is left to child_cursor::after.
trevo::node next_element_sibling(trevo::node const& n) {
    if (!n) return {};
    for (trevo::node_impl* c = n->next_sibling(); c; c = c->next_sibling())
        if (is_element(c)) return trevo::node(c);
    return {};
}

trevo::node previous_element_sibling(trevo::node const& n) {
    if (!n) return {};
    for (trevo::node_impl* c = n->previous_sibling(); c; c = c->previous_sibling())
        if (is_element(c)) return trevo::node(c);
    return {};
}

child_cursor::child_cursor(trevo::node carousel, kerrow::logger_ptr logger)
    : carousel_(std::move(carousel)), logger_(std::move(logger)) {}

// Nullopt means there was no usable target; otherwise the value is the predicate's verdict. The
// target is used up and becomes current before the predicate is asked, so a refused target isn't
// tried again and the walk goes on from it. A target that is no child of the carousel stays
// stored.
std::optional<bool> child_cursor::take_target(trevo::node& target, node_predicate const& predicate) {
    if (!target || target->parent() != carousel_.get()) return std::nullopt;
    trevo::node const taken = std::move(target);
    target.reset();
    set_current(taken);
    return predicate(taken);
}

// With children A, B, C the one after C is A; an only child follows itself. Empty only if the
// carousel has no element to stand on.
trevo::node child_cursor::after(trevo::node const& n) const {
    trevo::node const following = next_element_sibling(n);
    return following ? following : first_child_element(carousel_);
}

// On false the cursor isn't put back: it stays on the last child that was refused. A caller that
// needs the old place must walk on a copy, as planning does.
bool child_cursor::next(bool once, node_predicate predicate) {
    walk w = begin_walk(once);
    for (;;) {
        step_result const r = step(w, predicate);
        if (r != step_result::refused) return r == step_result::accepted;
    }
}

// Asks the predicate at most once per call. Stages 0 to 2 are passed once per walk, falling
// through to the next when there is nothing to take; stage 3 is the sibling walk, which later
// calls resume directly.
child_cursor::step_result child_cursor::step(walk& w, node_predicate const& predicate) {
    auto const asked = [](bool accepted) { return accepted ? step_result::accepted : step_result::refused; };
    if (w.stage == 0) {
        if (!carousel_) {
            if (logger_ && logger_->should_log(20))
                logger_->stream(20) << "Failed to obtain next child. Parent is null.\n";
            return step_result::ended;
        }
        w.stage = 1;
        if (std::optional<bool> const taken = take_target(backstep_target_, predicate)) return asked(*taken);
    }
    if (w.stage == 1) {
        w.stage = 2;
        if (std::optional<bool> const taken = take_target(set_as_next_target_, predicate)) return asked(*taken);
    }
    if (w.stage == 2) {
        // A child that left the carousel (moved elsewhere) no longer leads
        // anywhere: the walk goes on from where it stood.
        if (current_ && current_->parent() != carousel_.get()) {
            trevo::node const back = fall_back_;
            // If the fall back point has left as well, current becomes empty and the walk starts
            // at the first child.
            set_current(back && back->parent() == carousel_.get() ? back : trevo::node());
        }
        w.start = current_;
        wrapped_ = false;
        w.passed_first = false;
        w.stage = 3;
    }
    trevo::node const candidate = current_ ? after(current_) : first_child_element(carousel_);
    if (!candidate) return step_result::ended;
    // Reaching the first child is what ends a walk. Take A, B, C with B current and all refused: a
    // once walk asks C and ends at A, while an endless one asks C, A, B, C and ends when A comes
    // up again. A once walk that started with no current child may still pass A the first time.
    if (candidate == first_child_element(carousel_)) {
        wrapped_ = true;
        if ((w.once && w.start) || w.passed_first) return step_result::ended;
        w.passed_first = true;
    }
    set_current(candidate);
    return asked(predicate(candidate));
}

// Compares the whole position, targets included. Planning in pieces uses it to notice that the
// cursor moved meanwhile and then begins its walk again.
bool child_cursor::same_place(child_cursor const& other) const noexcept {
    return current_ == other.current_ && fall_back_ == other.fall_back_ && wrapped_ == other.wrapped_ &&
           backstep_target_ == other.backstep_target_ && set_as_next_target_ == other.set_as_next_target_;
}

// The order matters: fall_back_point reads current_.
void child_cursor::set_current(trevo::node const& n) {
    current_ = n;
    fall_back_ = fall_back_point();
}

void child_cursor::clear_current() { current_.reset(); }

// Stored unchecked; whether it is a child of the carousel is tested when a walk comes to take it.
void child_cursor::set_as_next(trevo::node const& n) {
    if (logger_ && logger_->should_log(85)) logger_->stream(85) << "Set-as-next to " << trevo::treeutil::path(n) << "\n";
    set_as_next_target_ = n;
}

// Only records the target and leaves the current child alone; the next walk takes it ahead of the
// set-as-next target. True means a target was recorded.
bool child_cursor::backstep(trevo::node const& target, std::string const& attribute, node_predicate predicate) {
    if (target && target->get_attribute("backstep") == "rerun") {
        if (logger_ && logger_->should_log(85))
            logger_->stream(85) << "Back stepping aborted. backstep_from marked with backstep=\"rerun\"\n";
        return false;
    }
    // The walk must start inside the carousel's subtree.
    if (!carousel_ || !target || target->parent() != carousel_.get()) return false;
    backstep_iterator walk(target, carousel_, attribute, std::move(predicate));
    trevo::node const found = walk.prev();
    if (!found || found == carousel_) return false;
    if (logger_ && logger_->should_log(85))
        logger_->stream(85) << "Back stepping to " << trevo::treeutil::path(found) << "\n";
    backstep_target_ = found;
    return true;
}

// The fall back point is corrected first because the second branch moves current to it.
void child_cursor::node_removed(trevo::node const& n) {
    if (!n) return;
    if (n == fall_back_) {
        if (logger_ && logger_->should_log(85)) logger_->stream(85) << "Correcting fall back point for current iterator.\n";
        fall_back_ = fall_back_point();
    }
    if (n == current_) {
        if (logger_ && logger_->should_log(85))
            logger_->stream(85) << "Carousel progress lost. Falling back to previous child.\n";
        set_current(fall_back_);
    }
}

// The previous child is chosen so that the walk resumes behind the gap: if B goes from A, B, C,
// current becomes A and the next is C. For the first child it is the last one, from which after
// wraps to the new first.
trevo::node child_cursor::fall_back_point() const {
    // A child that has left the carousel has no place in it any more.
    if (current_ && current_->parent() == carousel_.get())
        if (trevo::node const previous = previous_element_sibling(current_)) return previous;
    return last_child_element(carousel_);
}

// Looks at the sibling order alone: stored targets and the predicate play no part, so a walk may
// choose another child.
trevo::node child_cursor::peek_next() const {
    if (!carousel_) return {};
    return current_ ? after(current_) : first_child_element(carousel_);
}

} // namespace tollary::plugin
