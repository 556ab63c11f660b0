#pragma once

#include <string>

namespace tollary::schedule {

// "disabled" is disabled; "Disabled" and "DISABLED" too, with a warning on
// standard error; every other mode is enabled.
bool is_handler_settings_mode_disabled(std::string const& mode);

} // namespace tollary::schedule
