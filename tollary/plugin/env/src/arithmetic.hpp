#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollary::plugin {

enum class arithmetic_operation { add, subtract, multiply, divide, remainder };

// The operation of an element name, if it names one.
std::optional<arithmetic_operation> arithmetic_operation_of(std::string_view name);

// One whole decimal integer: an optional sign and digits, nothing before
// or after, from -2147483648 to 2147483647.
std::optional<std::int32_t> parse_int32(std::string_view text);

// What an arithmetic step gives.
struct arithmetic_result {
    enum { ok, divisor_zero } status = ok;
    std::int32_t value = 0;
};

// Sums, differences and products wrap to 32 bits in two's complement;
// quotients are truncated toward zero and remainders take the sign of the
// left operand. The one quotient beyond the range, -2147483648 / -1, wraps
// like the others to -2147483648 (its remainder is 0); a zero divisor is
// refused.
arithmetic_result apply(arithmetic_operation op, std::int32_t left, std::int32_t right) noexcept;

} // namespace tollary::plugin
