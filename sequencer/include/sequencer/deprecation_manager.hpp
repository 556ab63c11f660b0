#pragma once

#include <string>

namespace tollary::schedule {

// Receives reports of features that still work but are on their way out;
// the engine hands one out to handlers.
class deprecation_manager {
public:
    deprecation_manager() = default;
    deprecation_manager(deprecation_manager const&) = default;
    deprecation_manager& operator=(deprecation_manager const&) = default;
    virtual ~deprecation_manager();

    virtual void report(std::string const& feature, std::string const& description) = 0;
};

} // namespace tollary::schedule
