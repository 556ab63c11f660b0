/*
 * Checks bytes one at a time for UTF-8 that holds only XML characters. State lives between calls,
 * so a sequence may be split across buffers, and an error is permanent. True means no error so
 * far: input that ends while need_ is above 0 is cut short.
 */
#include "kerrow/xml/utf8_xmlchar_checker.hpp"

#include "xml_chars.hpp"

namespace kerrow {

bool utf8_xmlchar_checker::check_byte(unsigned char b) noexcept {
    if (bad_) return false;
    if (need_ == 0) {
        low_ = 0x80;
        high_ = 0xBF;
        if (b < 0x80) {
            bad_ = !xml::chars::is_xml_char(b);
        } else if (b >= 0xC2 && b <= 0xDF) {
            code_point_ = b & 0x1Fu;
            need_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            code_point_ = b & 0x0Fu;
            need_ = 2;
            if (b == 0xE0) low_ = 0xA0;  // overlong
            if (b == 0xED) high_ = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            code_point_ = b & 0x07u;
            need_ = 3;
            if (b == 0xF0) low_ = 0x90;  // overlong
            if (b == 0xF4) high_ = 0x8F; // above U+10FFFF
        } else {
            bad_ = true; // a continuation byte, C0, C1 or F5..FF
        }
        return !bad_;
    }
    if (b < low_ || b > high_) {
        bad_ = true;
        return false;
    }
    // The narrowed bounds apply to the second byte only.
    low_ = 0x80;
    high_ = 0xBF;
    code_point_ = (code_point_ << 6) | (b & 0x3Fu);
    // EF BF BF builds 0xF, 0x3FF, then 0xFFFF, which is_xml_char rejects.
    if (--need_ == 0) bad_ = !xml::chars::is_xml_char(code_point_);
    return !bad_;
}

} // namespace kerrow
