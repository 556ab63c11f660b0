// Feeds arbitrary bytes to the UTF-8 to Latin-1 conversion (element text
// going to engines that take Latin-1). Checks that a buffer of the counted
// length is filled exactly, that a shorter one gets a prefix of the same
// bytes, that nothing is read past the input's end (ASan), and that
// well-formed text of characters up to U+00FF comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kerrow/core/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    // A copy of exactly the input's size: a read past it is a heap overflow.
    std::unique_ptr<char[]> const input(new char[size ? size : 1]);
    if (size)
        std::memcpy(input.get(), data, size);
    char const* const begin = input.get();
    char const* const end = begin + size;

    std::size_t const count = kerrow::utf8_length(begin, end);
    if (count > size)
        std::abort();
    std::unique_ptr<char[]> const out(new char[count ? count : 1]);
    char* const written = kerrow::utf8_to_latin1(begin, end, out.get(), out.get() + count, '?');
    if (static_cast<std::size_t>(written - out.get()) != count)
        std::abort();

    // A buffer cut short: a prefix of the whole, never more.
    std::size_t const shorter = count / 2;
    std::unique_ptr<char[]> const part(new char[shorter ? shorter : 1]);
    char* const part_end = kerrow::utf8_to_latin1(begin, end, part.get(), part.get() + shorter, '?');
    if (static_cast<std::size_t>(part_end - part.get()) != shorter ||
        std::memcmp(part.get(), out.get(), shorter) != 0)
        std::abort();

    std::string_view const text(begin, size);
    std::string_view const latin1(out.get(), count);
    if (kerrow::utf8_validate(text)) {
        // Every character of well-formed text is one output byte; those up
        // to U+00FF come back as they were.
        std::string const back = kerrow::latin1_to_utf8(latin1);
        if (latin1.find('?') == std::string_view::npos && back != text)
            std::abort();
    } else if (count == 0) {
        std::abort(); // malformed input has at least one character
    }
    return 0;
}
