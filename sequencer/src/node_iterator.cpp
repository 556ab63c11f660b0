#include "sequencer/node_iterator.hpp"

namespace tollary::schedule {

node_iterator_impl::node_iterator_impl(sequencer engine, trevo::node settings, trevo::node element, item context,
                                       kerrow::logger_ptr logger)
    : iter_logger(std::move(logger)), handler_settings(std::move(settings)), iter_engine(std::move(engine)),
      iterated_element(std::move(element)), context_item(std::move(context)) {}

node_iterator_impl::node_iterator_impl(sequencer engine, item context, kerrow::logger_ptr logger)
    : iter_logger(std::move(logger)), iter_engine(std::move(engine)), context_item(std::move(context)) {}

node_iterator_impl::~node_iterator_impl() = default;

void node_iterator_impl::get_monitor_nodes(std::vector<trevo::node>&) {}

node_iterator::node_iterator() : logger_(kerrow::get_logger_context()) {}

node_iterator::node_iterator(node_iterator_impl* impl) : p_(impl) {
    if (p_) logger_ = p_->iter_logger;
    if (!logger_) logger_ = kerrow::get_logger_context();
}

trevo::node node_iterator::get_iterator_node() const { return p_ ? p_->iterated_element : trevo::node(); }

} // namespace tollary::schedule
