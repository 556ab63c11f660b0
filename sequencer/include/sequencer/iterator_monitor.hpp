#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"
#include "sequencer/moment.hpp"
#include "sequencer/node_filter.hpp"
#include "sequencer/node_iterator.hpp"
#include "sequencer/use_time.hpp"

namespace tollary::schedule {

class iterator_monitor_impl;

// Tells a handler that has nothing to run when it is worth asking its
// iterator again: `monitor` answers when the iterator's situation next
// changes by the filter's windows, and the first attribute change or child
// insertion on a node it looked at posts the callback as a task of the
// engine ("iterator_monitor callback"), once. A handle; copies share the
// monitor. Engine thread, document lock held.
class iterator_monitor {
public:
    using callback = std::function<void()>;

    // The monitor works for a sub-item of `i` for i's own element (it
    // carries i's handler), asks `filter` at `when` and logs to `logger`.
    static iterator_monitor create(item i, node_filter filter, callback on_change, moment when,
                                   kerrow::logger_ptr logger);

    // The null monitor.
    iterator_monitor() noexcept = default;

    bool is_null() const noexcept { return !p_; }
    // The moment worth asking again, or the infinite value (also for the
    // null monitor). Watches the nodes it looks at.
    use_time monitor(node_iterator const& t) const;
    // monitor in steps (a node looked at is one, `steps` counted down), for
    // a caller that walks in pieces: the answer once the walk is over, none
    // when the steps ran out first (asked again with the same iterator, it
    // goes on from there; each node is watched from when it was looked at,
    // and one changed later is seen when the walk comes to it). A walk
    // begins at the first call and after each answer.
    std::optional<use_time> monitor_within(node_iterator const& t, std::size_t& steps) const;
    // Drops this handle; the last one deactivates the sub-item and stops
    // watching.
    void dispose();

private:
    explicit iterator_monitor(std::shared_ptr<iterator_monitor_impl> p) noexcept : p_(std::move(p)) {}
    std::shared_ptr<iterator_monitor_impl> p_;
};

} // namespace tollary::schedule
