#pragma once

#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/item.hpp"
#include "sequencer/item_listener.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Plays the children of its element one after another, each for the
// time in its `duration` attribute ("hh:mm:ss:ff" at the handler's `fps`,
// or decimal seconds), starting again with the first after the last,
// for as long as the item lives. A duration that is not positive stops
// the cycle. Engine thread, document lock held.
class sequence : public schedule::actor_impl, public schedule::active_actor {
public:
    sequence(schedule::sequencer const& engine, trevo::node const& settings);

    void pre(schedule::item i) override;

    // A removed child that is playing makes the sequence go on at once
    // with the child that followed it.
    void child_element_removed(schedule::item parent, schedule::item child, trevo::node child_element) override;
    void element_child_inserted(schedule::item, trevo::node) override {}
    void element_attribute_changed(schedule::item, std::string const&, std::string const&,
                                   std::string const&) override {}

    float frame_rate() const noexcept { return fps_; }

private:
    float fps_;
};

// The position of one sequence item: the child played last and the one
// before it, so a removed child's place is found again.
class child_iterator : public kerrow::body {
public:
    // The next child of `element` (any node kind), the first after the
    // last; null when the element has no children.
    trevo::node step(trevo::node const& element);
    trevo::node current() const { return current_; }

private:
    trevo::node current_, previous_;
};

// The span a duration text gives: "H:M:S:F" (any one-character
// separators) is whole seconds plus F frames at `fps`; any other text is
// read as decimal seconds. A text that is neither gives zero, after
// "Unrecognized timecode string: " on standard error.
kerrow::timedelta duration_span(std::string const& text, float fps);

} // namespace tollary::plugin
