#pragma once

#include <string>
#include <vector>

namespace kerrow {

// Receives each complete line as its list of fields (field 0 is the id).
class message_consumer {
public:
    virtual ~message_consumer();
    virtual void message_received(std::vector<std::string> const& fields) = 0;
    // The same line handed over for good: a consumer that keeps a field (a
    // long text) may move it on instead of copying it. By default the form
    // above.
    virtual void message_taken(std::vector<std::string>&& fields) { message_received(fields); }
};

} // namespace kerrow
