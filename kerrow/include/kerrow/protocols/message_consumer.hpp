#pragma once

#include <string>
#include <vector>

namespace kerrow {

// Receives each complete line as its list of fields (field 0 is the id).
class message_consumer {
public:
    virtual ~message_consumer();
    virtual void message_received(std::vector<std::string> const& fields) = 0;
};

} // namespace kerrow
