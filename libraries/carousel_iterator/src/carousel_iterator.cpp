#include "carousel_iterator/carousel_iterator.hpp"

#include <limits>
#include <utility>

namespace tollary::plugin {

carousel_iterator::carousel_iterator(schedule::sequencer engine, trevo::node settings, trevo::node element,
                                     schedule::item context, kerrow::logger_ptr logger)
    : node_iterator_impl(std::move(engine), std::move(settings), std::move(element), std::move(context),
                         std::move(logger)),
      inner_(make_inner()) {}

carousel_iterator::~carousel_iterator() = default;

std::unique_ptr<sequence_iterator> carousel_iterator::make_inner() const {
    return std::make_unique<sequence_iterator>(iter_engine, handler_settings, iterated_element, context_item,
                                               iter_logger);
}

void carousel_iterator::reset() {
    inner_->reset();
    wrapped_ = false;
}

trevo::node carousel_iterator::get_next(schedule::item i, schedule::node_filter& f) {
    std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    return get_next_within(std::move(i), f, unbounded).node;
}

schedule::next_within carousel_iterator::get_next_within(schedule::item i, schedule::node_filter& f,
                                                         std::size_t& steps) {
    for (;;) {
        schedule::next_within const r = inner_->get_next_within(i, f, steps);
        if (r.node) wrapped_ = false;
        if (r.node || r.more) return r;
        inner_.reset(); // the old walk stops watching the element before the new one starts
        inner_ = make_inner();
        if (!wrapped_) {
            if (iter_logger && iter_logger->should_log(95)) iter_logger->stream(95) << "End reached. Wrapping.\n";
            wrapped_ = true;
            continue;
        }
        // Nothing on a whole round: the next call starts a walk of its own
        // from the first child, not from where this one gave up.
        wrapped_ = false;
        if (iter_logger && iter_logger->should_log(95)) iter_logger->stream(95) << "No element exists.\n";
        return {};
    }
}

schedule::san_result carousel_iterator::set_as_next(std::string const& name) { return inner_->set_as_next(name); }

void carousel_iterator::get_monitor_nodes(std::vector<trevo::node>& nodes) { inner_->get_monitor_nodes(nodes); }

} // namespace tollary::plugin
