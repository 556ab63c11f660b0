// Feeds arbitrary bytes to the UTF-8 to UTF-16 conversion (gateway traffic
// of UTF-16 connections). Checks that the counted size is what is written,
// that surrogates always come in pairs, and that well-formed input comes
// back byte for byte when the code units are encoded as UTF-8 again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kerrow/core/utf16.hpp"

namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const input(reinterpret_cast<char const*>(data), size);
    std::size_t const units = kerrow::utf8_size_as_utf16(input);
    std::u16string out(units + 1, u'\0');
    char16_t* end = kerrow::utf8_to_utf16(input, out.data());
    if (static_cast<std::size_t>(end - out.data()) != units) std::abort();
    out.resize(units);
    if (kerrow::utf8_to_utf16(input) != out) std::abort();

    std::string back;
    bool replaced = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        char16_t u = out[i];
        if (u >= 0xDC00 && u <= 0xDFFF) std::abort(); // a low surrogate alone
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 >= out.size() || out[i + 1] < 0xDC00 || out[i + 1] > 0xDFFF) std::abort();
            append_utf8(back, 0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (out[i + 1] - 0xDC00));
            ++i;
            continue;
        }
        if (u == 0xFFFD) replaced = true;
        append_utf8(back, u);
    }
    if (!replaced && back != input) std::abort();
    if (units > size) std::abort(); // never more units than bytes
    return 0;
}
