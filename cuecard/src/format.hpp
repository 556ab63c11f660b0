#pragma once

#include <string>

#include "cuecard/progress.hpp"

namespace tollary::cuecard {

// A status value of 0 to 100 as its hundredth: "0.00" ... "0.57" ... "1.00".
std::string format_progress_value(observable_progress const& progress);
// "yes" while the progress is in progress, else the empty text.
std::string format_in_progress(observable_progress const& progress);

} // namespace tollary::cuecard
