/*
 * Runs a chain of tasks one after another, each started from its own serializer task. A step's
 * success handler queues the remainder, so a failure or an item that has gone inactive ends the
 * chain. Each step works on a child item whose actor data owns the means to cancel it.
 */
#include "mvcp/command_chain.hpp"

#include "kerrow/core/body.hpp"

namespace tollary::plugin::mvcp {

namespace {

// Item actor data that disposes when the item lets go of it.
std::shared_ptr<kerrow::body> disposing_data(kerrow::disposable_ptr d) {
    return std::make_shared<kerrow::body_shell<std::shared_ptr<kerrow::scoped_dispose>>>(
        std::make_shared<kerrow::scoped_dispose>(std::move(d)));
}

void log85(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(85)) logger->write(85, text);
}

} // namespace

// A null logger is kept as null, which log85 accepts.
mvcp_command_chain_dispatcher::mvcp_command_chain_dispatcher(std::shared_ptr<kerrow::task_serializer> serializer,
                                                             kerrow::logger_ptr const& logger)
    : serializer_(std::move(serializer)),
      logger_(logger ? logger->create_sublogger("mvcp_command_chain_dispatcher", -1) : logger) {}

void mvcp_command_chain_dispatcher::dispatch(schedule::item const& item, command_chain const& chain) const {
    dispatch(serializer_, logger_, item, chain);
}

// Needs no dispatcher object: the queued lambda holds serializer, logger, item and chain by value.
void mvcp_command_chain_dispatcher::dispatch(std::shared_ptr<kerrow::task_serializer> const& serializer,
                                             kerrow::logger_ptr const& logger, schedule::item const& item,
                                             command_chain const& chain) {
    // Also protects the front() call below, which is undefined on an empty chain.
    if (chain.empty()) return;
    std::string const name = chain.front().name;
    schedule::item const child(item, item.element());
    log85(logger, "Serialize chained task. Task: " + name + "\n");
    auto const handle = serializer->add_cancelable_task(
        [serializer, logger, child, chain] { run_first_task(serializer, logger, child, chain); },
        "Dispatch MVCP command chain", kerrow::timedelta::zero());
    // Ties the queued start to the child item: letting go of this data cancels the handle.
    child.set_actor_data(disposing_data(std::make_shared<kerrow::generic_disposable>([handle] { handle.cancel(); })));
}

void mvcp_command_chain_dispatcher::run_first_task(std::shared_ptr<kerrow::task_serializer> const& serializer,
                                                   kerrow::logger_ptr const& logger, schedule::item const& item,
                                                   command_chain chain) {
    // The chain is this call's own copy, so moving out its front leaves the caller's tasks intact.
    chain_task const task = std::move(chain.front());
    chain.pop_front();
    // The item may have been deactivated between queuing and running.
    if (!item.is_active()) {
        log85(logger, "Chained task dropped, its item is no longer active. Task: " + task.name + "\n");
        return;
    }
    std::function<void(schedule::item const&)> success = task.on_success;
    // With A, B and C, the success of A runs A's handler first and then dispatches B and C under
    // A's step item. The last task gets its plain handler.
    if (!chain.empty())
        success = [first = task.on_success, rest = chain, serializer, logger](schedule::item const& i) {
            first(i);
            dispatch(serializer, logger, i, rest);
        };
    log85(logger, "Invoking chained task. Task: " + task.name + "\n");
    schedule::item const step(item, item.element());
    // Both callbacks check the step again, since an operation may answer after its item has ended;
    // a late success then queues nothing further. The handlers are called untested, so a task must
    // supply both.
    auto disposable = task.operation(
        [success, step] {
            if (step.is_active()) success(step);
        },
        [failure = task.on_failure, step](std::string const& text) {
            if (step.is_active()) failure(step, text);
        });
    // From here the step owns the running operation, which is disposed when the step releases its
    // data.
    step.set_actor_data(disposing_data(std::move(disposable)));
}

} // namespace tollary::plugin::mvcp
