#pragma once

// The constant texts of the Pennork protocol: the two pictures `get`
// answers for "unicorn" and the sayings `close` says goodbye with.

#include <span>
#include <string_view>

namespace tollary::plugin::parlex::pennork_texts {

std::string_view plain_picture() noexcept;
std::string_view coloured_picture() noexcept;
std::span<std::string_view const> sayings() noexcept;

} // namespace tollary::plugin::parlex::pennork_texts
