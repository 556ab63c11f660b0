#pragma once

#include <string>

#include "plexogateway/extractlist.hpp"

namespace plexogateway {

// Receives every complete message a parser finds, and every message it
// drops because it cannot read it.
class parsercallback {
public:
    virtual void message_parsed(std::string const& text, extractlist_ptr extracts) = 0;
    // A message the parser dropped (not well-formed, too large), with what
    // it had read of it (its type and ids, as far as they came) and why;
    // the parser then reads on with the next message.
    virtual void message_refused(std::string const& /*reason*/, extractlist_ptr /*extracts*/) {}
    virtual ~parsercallback() = default;
};

} // namespace plexogateway
