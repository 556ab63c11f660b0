#include "plexo_engine/wire.hpp"

#include <charconv>
#include <cstring>
#include <functional>

namespace tollary::plexo_engine {

void append_request(std::string& out, std::int64_t id, std::string_view command) {
    char digits[24];
    auto const id_size = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, id).ptr - digits);
    std::less_equal<char const*> const le;
    if (le(out.data(), command.data()) && le(command.data(), out.data() + out.size())) {
        // A piece of `out` itself: append() copes with that.
        out.append(digits, id_size).append(1, ' ').append(command).push_back('\0');
        return;
    }
    // One growth of `out` for the whole request.
    std::size_t const at = out.size();
    out.resize(at + id_size + 1 + command.size() + 1);
    char* p = out.data() + at;
    std::memcpy(p, digits, id_size);
    p += id_size;
    *p++ = ' ';
    if (!command.empty())
        std::memcpy(p, command.data(), command.size());
    p[command.size()] = '\0';
}

split_answer split(std::string_view answer) {
    auto const blank = answer.find(' ');
    if (blank == std::string_view::npos)
        return {answer, std::string_view()};
    return {answer.substr(0, blank), answer.substr(blank + 1)};
}

std::optional<std::int64_t> parse_request_id(std::string_view id_text) {
    bool negative = false;
    if (!id_text.empty() && (id_text.front() == '+' || id_text.front() == '-')) {
        negative = id_text.front() == '-';
        id_text.remove_prefix(1);
    }
    if (id_text.empty())
        return std::nullopt;
    for (char const c : id_text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Parsed as a negative number so that the lowest value fits too.
    std::int64_t value = 0;
    for (char const c : id_text) {
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, c - '0', &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    if (value == INT64_MIN)
        return std::nullopt;
    return -value;
}

} // namespace tollary::plexo_engine
