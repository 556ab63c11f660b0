/*
 * Keeps a count of running operations in the tree: make_operation_item raises it for each item it
 * makes, and the relay hung on that item as actor data lowers it when destroyed. Both share one
 * pending_tasks_status, which rewrites the stored text after each change.
 */
#include "rundown_observer/running_operations.hpp"

#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

pending_tasks_status::pending_tasks_status(trevo::node status_root) : status_root_(std::move(status_root)) {}

void pending_tasks_status::increment() {
    ++count_;
    write_count();
}

void pending_tasks_status::decrement() {
    --count_;
    write_count();
}

void pending_tasks_status::write_count() {
    auto entry = tu::acquire_entry(status_root_, "rundown_observer_status/running_operations/count");
    tu::set_simple_text(entry, std::to_string(count_));
}

task_completed_relay::task_completed_relay(std::shared_ptr<pending_tasks_status> status)
    : status_(std::move(status)) {}

task_completed_relay::~task_completed_relay() {
    // Nothing may leave a destructor; a tree listener could throw.
    try {
        status_->decrement();
    } catch (std::exception const& e) {
        std::cerr << "rundown_observer: the running-operations count could not be written: " << e.what() << "\n";
    }
}

schedule::item make_operation_item(schedule::item const& i, std::shared_ptr<pending_tasks_status> const& status) {
    schedule::item counted(i, i.element());
    // The relay is attached before the count is raised. If the write in increment throws, dropping
    // the item also drops the relay, and the count goes 0, 1, 0.
    counted.set_actor_data(std::make_shared<task_completed_relay>(status));
    status->increment();
    return counted;
}

} // namespace tollary::plugin::rundown_observer
