#pragma once

// The running-operations count of a monitor: how many of its event items
// are still alive, written below the playlist as
// rundown_observer_status/running_operations/count.

#include <cstdint>
#include <memory>

#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::rundown_observer {

// Changed and written under the document lock only.
class pending_tasks_status {
public:
    explicit pending_tasks_status(trevo::node status_root);
    void increment();
    void decrement();
    std::int32_t count() const noexcept { return count_; }

private:
    void write_count();

    std::int32_t count_ = 0;
    trevo::node status_root_;
};

// The actor data of one counted item: lives exactly as long as that item
// keeps it, and counts down when it goes.
class task_completed_relay : public kerrow::body {
public:
    explicit task_completed_relay(std::shared_ptr<pending_tasks_status> status);
    ~task_completed_relay() override;

private:
    std::shared_ptr<pending_tasks_status> status_;
};

// A child item of `i` for its own element, counted while it lives.
schedule::item make_operation_item(schedule::item const& i, std::shared_ptr<pending_tasks_status> const& status);

} // namespace tollary::plugin::rundown_observer
