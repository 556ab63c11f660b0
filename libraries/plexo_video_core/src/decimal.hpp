/*
 * Strict readers for signed and unsigned 32-bit decimals, which give nothing on an empty text, a
 * stray character or a value out of range.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tollary::plugin::plexo_video_util {

// A whole decimal integer with one optional sign, within 32 bits; nothing
// before or after it.
inline std::optional<std::int32_t> read_int32(std::string_view v) {
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty())
        return std::nullopt;
    std::int64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
        // The limit is 2^31 for either sign, so that "-2147483648" gets through; a positive
        // 2147483648 is turned away after the loop. Testing at each digit also keeps n far from
        // overflowing on long input.
        if (n > (std::int64_t{1} << 31))
            return std::nullopt;
    }
    if (negative)
        n = -n;
    if (n > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(n);
}

// Unsigned, with one optional "+", within 32 bits.
inline std::optional<std::uint32_t> read_uint32(std::string_view v) {
    // A "-" is not stripped, so it fails the digit test below.
    if (!v.empty() && v.front() == '+')
        v.remove_prefix(1);
    if (v.empty())
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

} // namespace tollary::plugin::plexo_video_util
