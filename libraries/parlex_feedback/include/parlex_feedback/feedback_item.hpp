#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "kerrow/core/body.hpp"

namespace tollary::plugin::parlex {

// Actor data of an item whose requester wants the outcome of the work that
// runs below it. Handlers find it on the item or its ancestors by a dynamic
// type test and fill in the result or the error; the requester reads them
// when the item's data is let go, that is when the work has ended. Touched
// only on the engine thread.
class feedback_item : public kerrow::body {
public:
    feedback_item();
    ~feedback_item() override;

    std::string result;
    std::shared_ptr<std::runtime_error> error;
};

} // namespace tollary::plugin::parlex
