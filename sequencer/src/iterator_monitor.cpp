#include "sequencer/iterator_monitor.hpp"

#include <iostream>
#include <limits>
#include <memory>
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

    // The walk's answer once it is over, none when `steps` ran out first.
    std::optional<use_time> evaluate_within(node_iterator const& t, std::size_t& steps);

private:
    // One iterator of the walk, from the top one in: its element's window
    // and the nodes it depends on, each evaluated in turn inside it.
    struct frame {
        node_iterator iterator;
        trevo::node element;
        moment at;
        use_time start, end;
        std::vector<trevo::node> nodes;
        std::size_t next = 0;
        std::optional<use_time> earliest;
    };
    // The answer of an iterator that is over at once, or none when it is
    // pushed as a frame of its own.
    std::optional<use_time> enter(node_iterator const& t, moment const& m);
    // The answer of the innermost frame, its nodes all evaluated.
    use_time leave(frame const& f);
    // evaluate_within, the trail made.
    std::optional<use_time> walk_within(node_iterator const& t, std::size_t& steps);

    std::vector<frame> frames_;
    // The trail of the frames under way, made again for each call: a node
    // looked at meanwhile that leads back into one of them is seen there.
    std::vector<std::unique_ptr<walk_step>> trail_;

public:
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

std::optional<use_time> iterator_monitor_impl::enter(node_iterator const& t, moment const& m) {
    trevo::node element = t.get_iterator_node();
    if (!element) return use_time::infinity();
    // The nodes an iterator depends on may lead back (through a reference)
    // to one whose evaluation this is inside: it is answered there.
    auto step = std::make_unique<walk_step>(walk_kind::iteration, element);
    if (step->revisits()) {
        if (logger->should_log(20))
            logger->stream(20) << "Reference cycle: the monitor of " << trevo::treeutil::path(element)
                               << " leads back into it.\n";
        return use_time::infinity();
    }
    if (logger->should_log(95)) logger->stream(95) << "Monitor: " << trevo::treeutil::path(element) << "\n";
    watcher.monitor_node(element);

    auto const [start, end] = filter.next_use(sub_item, element, m);
    if (start.infinite) return use_time::infinity();
    if (!filter.use_node(sub_item, element, start.when)) return use_time::infinity();
    if (logger->should_log(95))
        logger->stream(95) << start << " -> " << end << " " << trevo::treeutil::path(element) << "\n";

    frame f{t, element, m, start, end, {}, 0, std::nullopt};
    if (sub_item.get_sequencer()) t.get_monitor_nodes(f.nodes);
    frames_.push_back(std::move(f));
    trail_.push_back(std::move(step));
    return std::nullopt;
}

use_time iterator_monitor_impl::leave(frame const& f) {
    // The earliest change among the nodes the iterator depends on, inside
    // the element's own window.
    if (f.earliest) return *f.earliest;
    use_window const next = filter.next_use(sub_item, f.element, f.end.infinite ? f.at : f.end.when);
    if (!next.first.infinite && next.first.when > f.at) return next.first;
    return use_time::infinity();
}

std::optional<use_time> iterator_monitor_impl::evaluate_within(node_iterator const& t, std::size_t& steps) {
    struct trail_end {
        std::vector<std::unique_ptr<walk_step>>& trail;
        ~trail_end() {
            while (!trail.empty()) trail.pop_back();
        }
    } const end_of_call{trail_};
    try {
        return walk_within(t, steps);
    } catch (...) {
        // A walk that failed is not gone on with.
        frames_.clear();
        throw;
    }
}

std::optional<use_time> iterator_monitor_impl::walk_within(node_iterator const& t, std::size_t& steps) {
    std::optional<use_time> found;
    if (frames_.empty()) {
        found = enter(t, when);
        if (found) return found;
    } else {
        for (frame const& f : frames_) trail_.push_back(std::make_unique<walk_step>(walk_kind::iteration, f.element));
    }
    for (;;) {
        frame& f = frames_.back();
        if (found) {
            // The answer of a node of `f`.
            use_time const u = *found;
            found.reset();
            if (!(u.infinite || u < f.start || (!f.end.infinite && u > f.end)) && (!f.earliest || u < *f.earliest))
                f.earliest = u;
            continue;
        }
        if (f.next == f.nodes.size()) {
            use_time const u = leave(f);
            frames_.pop_back();
            trail_.pop_back();
            if (frames_.empty()) return u;
            found = u;
            continue;
        }
        if (steps == 0) return std::nullopt;
        --steps;
        sequencer engine = sub_item.get_sequencer();
        if (!engine) {
            f.next = f.nodes.size();
            continue;
        }
        trevo::node const n = f.nodes[f.next++];
        moment const at = f.start.when;
        found = enter(engine.find_iterator_for(n, sub_item, logger), at);
    }
}

iterator_monitor iterator_monitor::create(item i, node_filter filter, callback on_change, moment when,
                                          kerrow::logger_ptr logger) {
    return iterator_monitor(std::make_shared<iterator_monitor_impl>(i, std::move(filter), std::move(on_change), when,
                                                                    std::move(logger)));
}

use_time iterator_monitor::monitor(node_iterator const& t) const {
    if (!p_) return use_time::infinity();
    std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    return *p_->evaluate_within(t, unbounded);
}

std::optional<use_time> iterator_monitor::monitor_within(node_iterator const& t, std::size_t& steps) const {
    if (!p_) return use_time::infinity();
    return p_->evaluate_within(t, steps);
}

void iterator_monitor::dispose() { p_.reset(); }

} // namespace tollary::schedule
