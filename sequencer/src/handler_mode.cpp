/*
 * Tells whether a mode switches a handler off: "disabled" does, two capitalised spellings do with
 * a warning, and anything else, even empty, does not.
 */
#include "sequencer/handler_mode.hpp"

#include <iostream>

namespace tollary::schedule {

bool is_handler_settings_mode_disabled(std::string const& mode) {
    if (mode == "disabled") return true;
    if (mode == "Disabled" || mode == "DISABLED") {
        std::cerr << "Warning: Deprecated handle settings mode identifier:\n  Mode: " << mode
                  << "\n  Change to: disabled\n";
        return true;
    }
    return false;
}

} // namespace tollary::schedule
