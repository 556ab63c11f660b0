#pragma once

#include <cstdint>

namespace kerrow {

// Checks a stream of bytes, fed one at a time, for UTF-8 that encodes XML
// characters only (the Char production of XML 1.0). Overlong forms,
// surrogates, values above U+10FFFF, stray continuation bytes and
// characters XML cannot carry make the text invalid, for good.
class utf8_xmlchar_checker {
public:
    // False as soon as the bytes so far cannot be the start of valid text,
    // and from then on.
    bool check_byte(unsigned char byte) noexcept;
    bool valid() const noexcept { return !bad_; }
    // Inside a multi-byte sequence: the text so far ends too early.
    bool incomplete() const noexcept { return need_ != 0; }

private:
    std::uint32_t code_point_ = 0;
    unsigned need_ = 0;         // continuation bytes still expected
    unsigned char low_ = 0x80;  // bounds of the next continuation byte
    unsigned char high_ = 0xBF;
    bool bad_ = false;
};

} // namespace kerrow
