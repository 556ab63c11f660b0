#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "sequencer/feedback.hpp"

namespace tollary::plugin::parlex {

// Actor data of an item whose requester wants the outcome of the work that
// runs below it. Handlers find it on the item or its ancestors by a dynamic
// type test and fill in the result or the error; the requester reads them
// when the item's data is let go, that is when the work has ended. Touched
// only on the engine thread.
class feedback_item : public ::failure_receiver {
public:
    feedback_item();
    ~feedback_item() override;

    // The engine's own failures (a phase that threw, a run cut short) reach
    // it as the handlers' do.
    void work_failed(std::string const& reason) override;

    // What the logic hands back (`return`): its result, or an error of
    // its own for the requesters that act on one.
    std::string result;
    std::shared_ptr<std::runtime_error> error;
    // Why the work could not be done as written (a reference leading back
    // into a target it was inside, a phase that failed, a run cut short):
    // every requester answers with this error instead of the result. Empty
    // while nothing failed.
    std::string failure;
};

} // namespace tollary::plugin::parlex
