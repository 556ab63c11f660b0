#pragma once

// Multi-step unit command sequences (stop, unload, load, loop, cue, play):
// each step starts only after the previous one succeeded, the first
// failure ends the chain, and every step is tied to a sub-item of the
// given item, so deactivating that item cancels what is queued or running.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"

namespace tollary::plugin::mvcp {

struct chain_task {
    // Starts the step; reports through one of the two callbacks; the
    // disposable silences the report.
    std::function<std::shared_ptr<kerrow::disposable_interface>(std::function<void()> on_success,
                                                                std::function<void(std::string const&)> on_failure)>
        operation;
    std::function<void(schedule::item const&)> on_success;
    std::function<void(schedule::item const&, std::string const&)> on_failure;
    std::string name;
};

using command_chain = std::deque<chain_task>;

// Steps start from tasks "Dispatch MVCP command chain" of the serializer
// (the engine's I/O serializer, where the replies arrive too). A step whose
// item is no longer active is not started, and a report that reaches an
// inactive step item goes nowhere: the engine releases actor data of
// deactivated items only later, from a task.
class mvcp_command_chain_dispatcher {
public:
    mvcp_command_chain_dispatcher(std::shared_ptr<kerrow::task_serializer> serializer,
                                  kerrow::logger_ptr const& logger);

    // Each task carries all three functions; an empty chain does nothing.
    void dispatch(schedule::item const& item, command_chain const& chain) const;
    void run(schedule::item const& item, command_chain const& chain) const { dispatch(item, chain); }

private:
    static void dispatch(std::shared_ptr<kerrow::task_serializer> const& serializer, kerrow::logger_ptr const& logger,
                         schedule::item const& item, command_chain const& chain);
    static void run_first_task(std::shared_ptr<kerrow::task_serializer> const& serializer,
                               kerrow::logger_ptr const& logger, schedule::item const& item, command_chain chain);

    std::shared_ptr<kerrow::task_serializer> serializer_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::mvcp
