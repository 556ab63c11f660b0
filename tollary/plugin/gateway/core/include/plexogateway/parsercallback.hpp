#pragma once

#include <string>

#include "plexogateway/extractlist.hpp"

namespace plexogateway {

// Receives every complete message a parser finds.
class parsercallback {
public:
    virtual void message_parsed(std::string const& text, extractlist_ptr extracts) = 0;
    virtual ~parsercallback() = default;
};

} // namespace plexogateway
