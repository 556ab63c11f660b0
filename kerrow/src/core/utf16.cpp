#include "kerrow/core/utf16.hpp"

#include "core/utf8_decode.hpp"

namespace kerrow {

namespace {

constexpr char16_t replacement = 0xFFFD;

} // namespace

std::size_t utf8_size_as_utf16(std::string_view utf8) noexcept {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = utf8_decode::next(utf8, i);
        units += (cp != utf8_decode::invalid && cp > 0xFFFF) ? 2 : 1;
    }
    return units;
}

char16_t* utf8_to_utf16(std::string_view utf8, char16_t* out) noexcept {
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t cp = utf8_decode::next(utf8, i);
        if (cp == utf8_decode::invalid) {
            *out++ = replacement;
        } else if (cp > 0xFFFF) {
            cp -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string units(utf8_size_as_utf16(utf8), u'\0');
    utf8_to_utf16(utf8, units.data());
    return units;
}

} // namespace kerrow
