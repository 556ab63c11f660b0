#pragma once

// A cursor that walks the child elements of one carousel node in a circle,
// with two one-shot overrides of the circular order (a back-step target,
// taken first, and a set-as-next target) and repair after the child it
// stands on leaves the carousel. Text between the children and the
// carousel's setting children (is_setting_child) are passed over.
// Engine thread, document lock held.

#include <optional>
#include <string>

#include "carousel/backstep_iterator.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

class child_cursor {
public:
    child_cursor(trevo::node carousel, kerrow::logger_ptr logger);

    // Moves to the next child the predicate accepts (the predicate may act
    // on it): a recorded back-step target, then a recorded set-as-next
    // target (each when it is still a child), then in circular order.
    // Without `once` each child is tried at most twice (the walk ends on
    // reaching the first child a second time); with `once` a walk that
    // started on a child ends on reaching the first child. Children passed
    // over still become current.
    bool next(bool once, node_predicate predicate);

    // The walk of `next` one child at a time, so that a chain of pieces
    // can take it up again: begin_walk, then step until it gives other
    // than `refused`. A step asks the predicate about one child at most.
    struct walk {
        bool once = false;
        int stage = 0; // the back-step target, the set-as-next target, the circle begun, under way
        trevo::node start;
        bool passed_first = false;
    };
    enum class step_result { accepted, refused, ended };
    static walk begin_walk(bool once) {
        walk w;
        w.once = once;
        return w;
    }
    step_result step(walk& w, node_predicate const& predicate);
    // The same place: current child, fall-back point, targets, wrap.
    bool same_place(child_cursor const& other) const noexcept;

    void set_current(trevo::node const& n);
    // Forgets the current child; the fall-back point stays.
    void clear_current();
    void set_as_next(trevo::node const& n);
    // Records the nearest entry before `target` marked `backstep` "rerun"
    // (see backstep_iterator) as the back-step target; false (and nothing
    // recorded) when there is none or `target` is itself so marked.
    bool backstep(trevo::node const& target, std::string const& attribute, node_predicate predicate);
    // After the node left the carousel node: the fall-back point and the
    // current child are repaired.
    void node_removed(trevo::node const& n);
    // The current child's previous sibling, or the carousel's last child
    // when it has none (also when there is no current child).
    trevo::node fall_back_point() const;
    // The child next would try first in circular order.
    trevo::node peek_next() const;

    trevo::node const& current() const noexcept { return current_; }
    bool wrapped() const noexcept { return wrapped_; }
    trevo::node const& set_as_next_target() const noexcept { return set_as_next_target_; }
    trevo::node const& backstep_target() const noexcept { return backstep_target_; }
    trevo::node const& carousel_node() const noexcept { return carousel_; }

private:
    // The target taken and asked about; nothing when it is no child.
    std::optional<bool> take_target(trevo::node& target, node_predicate const& predicate);
    trevo::node after(trevo::node const& n) const;

    trevo::node carousel_;
    trevo::node current_;
    bool wrapped_ = false;
    trevo::node fall_back_;
    trevo::node backstep_target_;
    trevo::node set_as_next_target_;
    kerrow::logger_ptr logger_;
};

// Children that can be entries (elements, not the carousel's settings):
// the first, the last, and the siblings.
trevo::node first_child_element(trevo::node const& n);
trevo::node last_child_element(trevo::node const& n);
trevo::node next_element_sibling(trevo::node const& n);
trevo::node previous_element_sibling(trevo::node const& n);

} // namespace tollary::plugin
