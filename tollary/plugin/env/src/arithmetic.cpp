/*
 * Reads decimal integers and computes on them with 32-bit results. A caller turns a name into an
 * operation and two texts into numbers, where an empty optional means refused, and passes them to
 * apply, which works in 64 bits and narrows at the end.
 */
#include "arithmetic.hpp"

namespace tollary::plugin {

namespace {

// Keeps the low 32 bits: 2147483648 becomes -2147483648.
std::int32_t wrap(std::int64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

} // namespace

std::optional<arithmetic_operation> arithmetic_operation_of(std::string_view name) {
    if (name == "add") return arithmetic_operation::add;
    if (name == "subtract") return arithmetic_operation::subtract;
    if (name == "multiply") return arithmetic_operation::multiply;
    if (name == "divide") return arithmetic_operation::divide;
    if (name == "remainder") return arithmetic_operation::remainder;
    return std::nullopt;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    // Refuses empty text and a sign alone.
    if (pos == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        char const c = text[pos];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // One above INT32_MAX must pass here, since -2147483648 gets its sign only after the loop.
        // Stopping this early also keeps the next multiplication by ten within 64 bits.
        if (value > std::int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

arithmetic_result apply(arithmetic_operation op, std::int32_t left, std::int32_t right) noexcept {
    // In 64 bits no product overflows, and -2147483648 / -1 is an ordinary 2147483648 that wrap
    // then narrows.
    std::int64_t const l = left, r = right;
    switch (op) {
    case arithmetic_operation::add: return {arithmetic_result::ok, wrap(l + r)};
    case arithmetic_operation::subtract: return {arithmetic_result::ok, wrap(l - r)};
    case arithmetic_operation::multiply: return {arithmetic_result::ok, wrap(l * r)};
    case arithmetic_operation::divide:
        if (r == 0) return {arithmetic_result::divisor_zero, 0};
        return {arithmetic_result::ok, wrap(l / r)};
    case arithmetic_operation::remainder:
        if (r == 0) return {arithmetic_result::divisor_zero, 0};
        return {arithmetic_result::ok, wrap(l % r)};
    }
    return {};
}

} // namespace tollary::plugin
