/*
 * Converts between method names and method bits, with one table serving both directions.
 */
#include "kerrow/http/method.hpp"

#include <utility>

namespace kerrow::http {

namespace {
constexpr std::pair<std::string_view, method> names[] = {
    {"GET", GET},         {"POST", POST},       {"DELETE", DELETE},   {"PUT", PUT},     {"TRACE", TRACE},
    {"OPTIONS", OPTIONS}, {"CONNECT", CONNECT}, {"HEAD", HEAD},       {"PATCH", PATCH},
};
} // namespace

method method_from_text(std::string_view text) noexcept {
    for (auto const& [name, bit] : names)
        if (name == text)
            return bit;
    // Matching is case-sensitive, so "get" ends up here too. OTHER has no row in the table, so
    // method_set_text has no name for it.
    return OTHER;
}

std::string method_set_text(method_set methods) {
    std::string out;
    // Names come out in table order: PUT | GET gives "GET, PUT".
    for (auto const& [name, bit] : names)
        if (methods & bit) {
            if (!out.empty())
                out += ", ";
            out += name;
        }
    return out;
}

} // namespace kerrow::http
