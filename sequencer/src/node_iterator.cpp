/*
 * Gives callers a handle over an iterator implementation, and supplies the default iterator, which
 * delivers a single node once. The handle's get_next, get_next_within, set_as_next and reset put
 * the iterated element on the walk trail before forwarding. An empty handle answers with a null
 * node, a failure or nothing instead of crashing. The default iterator is spent after an accepted
 * delivery until reset or set_as_next rearms it.
 */
#include "sequencer/node_iterator.hpp"

#include "sequencer/moment_timer.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::schedule {

node_iterator_impl::node_iterator_impl(sequencer engine, trevo::node settings, trevo::node element, item context,
                                       kerrow::logger_ptr logger)
    : iter_logger(std::move(logger)), handler_settings(std::move(settings)), iter_engine(std::move(engine)),
      iterated_element(std::move(element)), context_item(std::move(context)) {}

// Leaves iterated_element null, so the handle's walk steps and get_iterator_node get a null node
// for such an iterator.
node_iterator_impl::node_iterator_impl(sequencer engine, item context, kerrow::logger_ptr logger)
    : iter_logger(std::move(logger)), iter_engine(std::move(engine)), context_item(std::move(context)) {}

node_iterator_impl::~node_iterator_impl() = default;

void node_iterator_impl::get_monitor_nodes(std::vector<trevo::node>&) {}

next_within node_iterator_impl::get_next_within(item i, node_filter& f, std::size_t& steps) {
    // A plain iterator counts as one step however much its get_next does. The test keeps the
    // unsigned count from wrapping at 0; the node is still asked for then.
    if (steps > 0) --steps;
    return {get_next(std::move(i), f)};
}

// -- handle ------------------------------------------------------------------

// While an iterator is asked, its walk is inside its element: an iterator
// made meanwhile for a reference back to it finds it on the trail.

node_iterator::node_iterator() : logger_(kerrow::get_logger_context()) {}

node_iterator::node_iterator(node_iterator_impl* impl) : p_(impl) {
    if (p_) logger_ = p_->iter_logger;
    // The methods below use logger_ without a null test, so an implementation that brings none
    // falls back to the context logger.
    if (!logger_) logger_ = kerrow::get_logger_context();
}

// One call is one request: what the references it follows (a filter may
// pass over every node below) take counts over the whole of it.
trevo::node node_iterator::get_next(item i, node_filter& f) const {
    if (!p_) {
        if (logger_->should_log(20)) logger_->stream(20) << "Get next failed, pimpl == NULL.\n";
        return trevo::node();
    }
    // Declared before the step, so it is destroyed after it: the element leaves the trail while
    // the request is still open.
    walk_request const request(walk_kind::iteration);
    walk_step const step(walk_kind::iteration, p_->iterated_element);
    return p_->get_next(std::move(i), f);
}

next_within node_iterator::get_next_within(item i, node_filter& f, std::size_t& steps) const {
    if (!p_) {
        if (logger_->should_log(20)) logger_->stream(20) << "Get next failed, pimpl == NULL.\n";
        return {};
    }
    // Unlike get_next, this opens no walk_request of its own; it just adds its step to the trail.
    walk_step const step(walk_kind::iteration, p_->iterated_element);
    return p_->get_next_within(std::move(i), f, steps);
}

trevo::node node_iterator::get_next(item i) const {
    // A default-made filter is null and accepts every node. It has to be a named variable because
    // get_next takes a non-const reference.
    node_filter every_node;
    return get_next(std::move(i), every_node);
}

san_result node_iterator::set_as_next(std::string const& name) const {
    if (!p_) {
        if (logger_->should_log(20)) logger_->stream(20) << "Set as next failed, pimpl == NULL.\n";
        return san_failed;
    }
    walk_step const step(walk_kind::iteration, p_->iterated_element);
    return p_->set_as_next(name);
}

void node_iterator::reset() const {
    if (!p_) return;
    walk_step const step(walk_kind::iteration, p_->iterated_element);
    p_->reset();
}

bool node_iterator::endless() const {
    // An empty handle counts as not endless.
    bool const answer = p_ && p_->endless();
    if (logger_->should_log(95)) logger_->stream(95) << (answer ? "Endless iterator.\n" : "Not endless iterator.\n");
    return answer;
}

void node_iterator::get_monitor_nodes(std::vector<trevo::node>& nodes) const {
    if (p_) p_->get_monitor_nodes(nodes);
}

trevo::node node_iterator::get_iterator_node() const { return p_ ? p_->iterated_element : trevo::node(); }

// -- default iterator --------------------------------------------------------

default_node_iterator::default_node_iterator(sequencer engine, trevo::node settings, trevo::node element,
                                             item context, kerrow::logger_ptr logger)
    : node_iterator_impl(std::move(engine), std::move(settings), element, std::move(context), std::move(logger)),
      single_node(std::move(element)) {
    // get_next and set_as_next use iter_logger unchecked. Filling it here also means that a handle
    // made around this object takes the same logger.
    if (!iter_logger) iter_logger = kerrow::get_logger_context();
}

void default_node_iterator::reset() { delivered = false; }

bool default_node_iterator::endless() { return false; }

trevo::node default_node_iterator::get_next(item i, node_filter& f) {
    if (delivered) return trevo::node();
    // Without an engine there is no timer, and the filter is asked about a default moment.
    moment const now = iter_engine ? iter_engine.get_timer()->now() : moment();
    if (f.use_node(i, single_node, now)) {
        // Set just on acceptance: a refused node is offered again at the next call, when a filter
        // that depends on time or variables may let it through.
        delivered = true;
        return single_node;
    }
    if (iter_logger->should_log(95))
        iter_logger->stream(95) << "Ignoring invalid node '"
                                << "' node: '" << (single_node ? single_node->get_attribute("name") : std::string())
                                << "', path: '" << trevo::treeutil::path(single_node) << "' , based on filter: '"
                                << f.get_filter_class_name() << "'.\n";
    return trevo::node();
}

san_result default_node_iterator::set_as_next(std::string const& name) {
    // A refused path leaves delivered unchanged. Any other name rearms the iterator without being
    // compared with the node, as there is just one to choose.
    if (name.find('/') != std::string::npos) {
        if (iter_logger->should_log(20))
            iter_logger->stream(20) << "Invalid path: '" << name << "', should not contain '/'.\n";
        return san_failed;
    }
    delivered = false;
    return san_set;
}

} // namespace tollary::schedule
