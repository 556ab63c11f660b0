#pragma once

#include <string>

#include "plexogateway/message.hpp"

namespace plexogateway {

// Reaches the actors of one or more target actor types; installed in the
// dispatcher, which owns it. `process` runs on the dispatching thread,
// outside the dispatcher's lock, once per target type of a message.
class connector {
public:
    virtual ~connector() = default;
    virtual void process(std::string to_actor_type, message_ptr m) = 0;
};

} // namespace plexogateway
