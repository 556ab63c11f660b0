#include "plexo_engine/wire.hpp"

#include <charconv>
#include <cstring>
#include <functional>

namespace tollary::plexo_engine {

void append_request(std::string& out, std::int64_t id, std::string_view command) {
    // A usual request is put together here and appended in one go; a long
    // one piece by piece.
    char request[256];
    auto const id_end = std::to_chars(request, request + 24, id).ptr;
    if (command.size() <= static_cast<std::size_t>(request + sizeof request - id_end) - 2) {
        char* p = id_end;
        *p++ = ' ';
        if (!command.empty())
            std::memcpy(p, command.data(), command.size());
        p += command.size();
        *p++ = '\0';
        out.append(request, static_cast<std::size_t>(p - request));
        return;
    }
    // Room first, so that a command that is a piece of `out` stays where
    // it is while the pieces go in.
    char const* const base = out.data();
    bool const inside = std::less_equal<char const*>()(base, command.data()) &&
                        std::less<char const*>()(command.data(), base + out.size());
    auto const offset = static_cast<std::size_t>(command.data() - base);
    out.reserve(out.size() + static_cast<std::size_t>(id_end - request) + command.size() + 2);
    if (inside)
        command = std::string_view(out.data() + offset, command.size());
    out.append(request, id_end).append(1, ' ').append(command).push_back('\0');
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
    // Parsed as a negative number so that the lowest value fits too; any
    // other character, or a value out of range, is no id.
    std::int64_t value = 0;
    for (char const c : id_text) {
        auto const digit = static_cast<unsigned char>(c - '0');
        if (digit > 9 || __builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value))
            return std::nullopt;
    }
    if (negative)
        return value;
    if (value == INT64_MIN)
        return std::nullopt;
    return -value;
}

} // namespace tollary::plexo_engine
