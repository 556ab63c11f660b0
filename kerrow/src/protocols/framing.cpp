#include "kerrow/protocols/framing.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kerrow {

namespace {

bool needs_count_byte(unsigned char c) noexcept { return c < 0x21 || c > 0x7e || c == '{' || c == '}'; }

} // namespace

bool field_needs_count(std::string_view field) noexcept {
    if (field.empty()) return true;
    char const* p = field.data();
    char const* const end = p + field.size();
#if defined(__SSE2__)
    // 16 bytes a compare: a long field (a text of megabytes) is scanned
    // on the loop for the line that carries it.
    __m128i const low = _mm_set1_epi8(static_cast<char>(0x21 - 0x80));
    __m128i const high = _mm_set1_epi8(static_cast<char>(0x7e - 0x80));
    __m128i const flip = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i const open = _mm_set1_epi8('{');
    __m128i const close = _mm_set1_epi8('}');
    auto const bad_in = [&](char const* at) {
        __m128i const v = _mm_loadu_si128(reinterpret_cast<__m128i const*>(at));
        // Unsigned order through the signed compare: every byte shifted by 0x80.
        __m128i const s = _mm_xor_si128(v, flip);
        return _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(s, low), _mm_cmpgt_epi8(s, high)),
                            _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)));
    };
    // 64 bytes between two looks at the outcome.
    for (; end - p >= 64; p += 64) {
        __m128i const bad =
            _mm_or_si128(_mm_or_si128(bad_in(p), bad_in(p + 16)), _mm_or_si128(bad_in(p + 32), bad_in(p + 48)));
        if (_mm_movemask_epi8(bad) != 0) return true;
    }
    for (; end - p >= 16; p += 16)
        if (_mm_movemask_epi8(bad_in(p)) != 0) return true;
#endif
    for (; p != end; ++p)
        if (needs_count_byte(static_cast<unsigned char>(*p))) return true;
    return false;
}

void encode_chunk(std::string& out, std::string_view bytes) {
    out += '{';
    out += std::to_string(bytes.size());
    out += '}';
    out.append(bytes);
}

void encode_field(std::string& out, std::string_view field) {
    if (field_needs_count(field))
        encode_chunk(out, field);
    else
        out.append(field);
}

} // namespace kerrow
