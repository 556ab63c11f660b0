#include "carousel_iterator/carousel_iterator.hpp"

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

void carousel_iterator::reset() { inner_->reset(); }

trevo::node carousel_iterator::get_next(schedule::item i, schedule::node_filter& f) {
    if (trevo::node n = inner_->get_next(i, f)) return n;
    inner_.reset(); // the old walk stops watching the element before the new one starts
    inner_ = make_inner();
    if (iter_logger && iter_logger->should_log(95)) iter_logger->stream(95) << "End reached. Wrapping.\n";
    if (trevo::node n = inner_->get_next(i, f)) return n;
    // Nothing on a whole round: the next call starts a walk of its own
    // from the first child, not from where this one gave up.
    inner_.reset();
    inner_ = make_inner();
    if (iter_logger && iter_logger->should_log(95)) iter_logger->stream(95) << "No element exists.\n";
    return trevo::node();
}

schedule::san_result carousel_iterator::set_as_next(std::string const& name) { return inner_->set_as_next(name); }

void carousel_iterator::get_monitor_nodes(std::vector<trevo::node>& nodes) { inner_->get_monitor_nodes(nodes); }

} // namespace tollary::plugin
