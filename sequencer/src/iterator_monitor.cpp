#include "sequencer/iterator_monitor.hpp"

#include <iostream>
#include <optional>
#include <vector>

#include "sequencer/sequencer.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/trevo_monitor.hpp"

namespace tollary::schedule {

class iterator_monitor_impl {
public:
    iterator_monitor_impl(item const& i, node_filter filter, iterator_monitor::callback on_change, moment when,
                          kerrow::logger_ptr logger)
        : sub_item(i.subitem(i.element())), on_change(std::move(on_change)), filter(std::move(filter)), when(when),
          logger(logger ? std::move(logger) : kerrow::get_logger_context()),
          watcher([this](trevo::node const&, std::string const&, std::string const&,
                         std::string const&) { trigger(); },
                  [this](trevo::node const& child) {
                      if (this->logger->should_log(95))
                          this->logger->stream(95)
                              << "Iterator monitor child inserted: " << trevo::treeutil::path(child) << "\n";
                      trigger();
                  },
                  nullptr, nullptr) {}

    ~iterator_monitor_impl() {
        try {
            sub_item.deactivate();
        } catch (std::exception const& e) {
            std::cerr << "Error while ending an iterator monitor: " << e.what() << "\n";
        }
    }

    iterator_monitor_impl(iterator_monitor_impl const&) = delete;
    iterator_monitor_impl& operator=(iterator_monitor_impl const&) = delete;

    use_time evaluate(node_iterator const& t, moment const& m);

    item sub_item;
    iterator_monitor::callback on_change;
    node_filter filter;
    moment when;
    bool triggered = false;
    kerrow::logger_ptr logger;
    // Last, so it stops watching before the rest goes.
    trevo::trevo_monitor watcher;

private:
    void trigger() {
        if (triggered || !on_change) return;
        sequencer engine = sub_item.get_sequencer();
        if (!engine) return;
        triggered = true;
        engine.get_task_serializer()->add_task(on_change, "iterator_monitor callback");
    }
};

use_time iterator_monitor_impl::evaluate(node_iterator const& t, moment const& m) {
    trevo::node element = t.get_iterator_node();
    if (!element) return use_time::infinity();
    std::string const path = trevo::treeutil::path(element);
    // The nodes an iterator depends on may lead back (through a reference)
    // to one whose evaluation this is inside: it is answered there.
    walk_step const step(walk_kind::iteration, element);
    if (step.revisits()) {
        if (logger->should_log(20))
            logger->stream(20) << "Reference cycle: the monitor of " << path << " leads back into it.\n";
        return use_time::infinity();
    }
    if (logger->should_log(95)) logger->stream(95) << "Monitor: " << path << "\n";
    watcher.monitor_node(element);

    auto const [start, end] = filter.next_use(sub_item, element, m);
    if (start.infinite) return use_time::infinity();
    if (!filter.use_node(sub_item, element, start.when)) return use_time::infinity();
    if (logger->should_log(95)) logger->stream(95) << start << " -> " << end << " " << path << "\n";

    // The earliest change among the nodes the iterator depends on, inside
    // the element's own window.
    std::optional<use_time> earliest;
    std::vector<trevo::node> nodes;
    t.get_monitor_nodes(nodes);
    if (sequencer engine = sub_item.get_sequencer()) {
        for (trevo::node const& n : nodes) {
            use_time const found = evaluate(engine.find_iterator_for(n, sub_item, logger), start.when);
            if (found.infinite || found < start || (!end.infinite && found > end)) continue;
            if (!earliest || found < *earliest) earliest = found;
        }
    }
    if (earliest) return *earliest;

    use_window const next = filter.next_use(sub_item, element, end.infinite ? m : end.when);
    if (!next.first.infinite && next.first.when > m) return next.first;
    return use_time::infinity();
}

iterator_monitor iterator_monitor::create(item i, node_filter filter, callback on_change, moment when,
                                          kerrow::logger_ptr logger) {
    return iterator_monitor(std::make_shared<iterator_monitor_impl>(i, std::move(filter), std::move(on_change), when,
                                                                    std::move(logger)));
}

use_time iterator_monitor::monitor(node_iterator const& t) const {
    if (!p_) return use_time::infinity();
    return p_->evaluate(t, p_->when);
}

void iterator_monitor::dispose() { p_.reset(); }

} // namespace tollary::schedule
