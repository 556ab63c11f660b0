/*
 * Turns a progress's status into display text: a signed two-decimal fraction and a yes-or-blank
 * flag.
 */
#include "format.hpp"

#include <cstdio>
#include <cstdlib>

namespace tollary::cuecard {

std::string format_progress_value(observable_progress const& progress) {
    int const v = progress.get_status().value;
    char text[32];
    // The sign is printed separately because -57 / 100 is 0 and would lose it; -57 gives "-0.57".
    std::snprintf(text, sizeof text, "%s%d.%02d", v < 0 ? "-" : "", std::abs(v / 100), std::abs(v % 100));
    return text;
}

std::string format_in_progress(observable_progress const& progress) {
    return progress.get_status().in_progress ? "yes" : "";
}

} // namespace tollary::cuecard
