#pragma once

#include <string_view>

namespace tollary::plugin::shapewright {

// The truth value of a newsroom setting or stored flag: exactly "true" is
// true; every other text ("TRUE", "yes", "1", the empty text of a missing
// field) is false. The stored contexts only ever hold "true" and "false".
inline bool is_exactly_true(std::string_view text) noexcept { return text == "true"; }

inline char const* truth_text(bool value) noexcept { return value ? "true" : "false"; }

} // namespace tollary::plugin::shapewright
