#include "sequence.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "sequencer/moment_timer.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

// Offsets beyond this many seconds would leave the time range.
constexpr std::int64_t max_span_seconds = 4'000'000'000;

// The whole text as a frame rate; 25 when it is not a positive number
// (a rate of zero would divide every frame count by zero).
float read_frame_rate(std::string const& text) {
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) return 25.0f;
    return value;
}

} // namespace

kerrow::timedelta duration_span(std::string const& text, float fps) {
    std::istringstream in(text);
    int h = 0, m = 0, s = 0, f = 0;
    char c1 = 0, c2 = 0, c3 = 0;
    if (in >> h >> c1 >> m >> c2 >> s >> c3 >> f) {
        std::int64_t const whole = (static_cast<std::int64_t>(h) * 60 + m) * 60 + s;
        if (whole >= -max_span_seconds && whole <= max_span_seconds)
            return kerrow::timedelta::seconds(whole) + kerrow::timedelta::from_seconds(f * (1.0 / fps));
    } else {
        try {
            kerrow::timedelta span = kerrow::timedelta::from_string(text);
            if (span >= kerrow::timedelta::seconds(-max_span_seconds) &&
                span <= kerrow::timedelta::seconds(max_span_seconds))
                return span;
        } catch (kerrow::bad_time_value const&) {
        }
    }
    std::cerr << "Unrecognized timecode string: " << text << "\n";
    return kerrow::timedelta::zero();
}

trevo::node child_iterator::step(trevo::node const& element) {
    trevo::node const old = current_;
    // A child that left the element: go on from the one played before it.
    if (current_ && current_->parent() != element.get()) current_ = previous_;
    previous_ = old;
    if (current_) {
        current_ = current_->next_sibling();
        if (current_) return current_;
    }
    current_ = element->first_child();
    return current_;
}

sequence::sequence(schedule::sequencer const&, trevo::node const& settings)
    : actor_impl(settings), fps_(read_frame_rate(trevo::treeutil::acquire_child_element_text(settings, "fps", "25.0"))) {}

void sequence::pre(schedule::item i) {
    auto position = i.get_actor_data<child_iterator>();
    if (!position) {
        position = std::make_shared<child_iterator>();
        i.set_actor_data(position);
    }
    trevo::node child = position->step(i.element());
    if (!child) return;

    std::string const duration = child->get_attribute("duration");
    schedule::moment const start = i.when();
    schedule::moment const end(start.system() + duration_span(duration, fps_));
    if (!(start < end)) {
        std::cerr << "Bad duration '" << duration << "'" << std::endl;
        return;
    }
    // Back the pre-schedule time before the end, to play the next child.
    i.when(end);
    i.move_to_pre_queue();
    schedule::item played(i, child);
    played.when(start);
    played.move_to_pre_queue();
}

void sequence::child_element_removed(schedule::item parent, schedule::item, trevo::node child_element) {
    if (!parent || !parent.element() || parent.element()->name() != "sequence") return;
    auto position = parent.get_actor_data<child_iterator>();
    if (!position || position->current() != child_element) return;
    std::clog << "Current child was removed. Sequence must reschedule.\n";
    schedule::sequencer engine = parent.get_sequencer();
    // Deactivating withdraws what the sequence has planned; the item keeps
    // its place in the item tree and its position, so the next pre goes on
    // after the child that preceded the removed one.
    schedule::item const up = parent.parent();
    parent.deactivate();
    if (up) parent.parent(up);
    parent.set_actor_data(position);
    if (engine) parent.when(engine.get_timer()->now());
    parent.move_to_pre_queue();
}

} // namespace tollary::plugin
