#pragma once

#include <string>

namespace tollary::schedule {

// "disabled" is disabled; "Disabled" and "DISABLED" too, with a warning on
// standard error; every other mode is enabled.
bool is_handler_settings_mode_disabled(std::string const& mode);

// The mode of a handler entry that the engine creates itself: "good" for
// "plexo", "stubborn" for "gpi", "vtr" and "smartport", else empty.
std::string default_handler_mode(std::string const& type);

} // namespace tollary::schedule
