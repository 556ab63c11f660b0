#pragma once

#include <string_view>

namespace kerrow {

// Whether a setting's text means "on": "yes", "true", "on" and "1" in any
// letter case are true; anything else, the empty text included, is false.
bool string_to_bool(std::string_view text);

} // namespace kerrow
