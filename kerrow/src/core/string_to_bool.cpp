#include "kerrow/core/string_to_bool.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kerrow {

bool string_to_bool(std::string_view text) {
    static constexpr std::array<std::string_view, 4> yes = {"yes", "true", "on", "1"};
    return std::any_of(yes.begin(), yes.end(), [&](std::string_view word) {
        return word.size() == text.size() && std::equal(word.begin(), word.end(), text.begin(), [](char a, char b) {
                   return a == std::tolower(static_cast<unsigned char>(b));
               });
    });
}

} // namespace kerrow
