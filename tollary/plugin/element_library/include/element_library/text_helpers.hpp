#pragma once

// Small text functions shared by the element library and the HTTP
// interface's element and collection resources.

#include <string>
#include <string_view>

namespace tollary::plugin {

// The strings in order with the separator between neighbours; an empty
// range gives the empty text.
template <class Range>
std::string join_strings(Range const& strings, std::string_view separator = {}) {
    std::string out;
    bool first = true;
    for (auto const& s : strings) {
        if (!first) out += separator;
        out += s;
        first = false;
    }
    return out;
}

// The resource path below the base folder, or the path alone when it
// already stands on its own (it begins with the base, with "IMAGE*" or
// with two backslashes, or holds ":") or the base is empty or "/".
std::string join_resource_path(std::string const& path, std::string base);

namespace webhall {

// The text as the content of a JSON string: the short escapes for
// backspace, tab, line feed, form feed, carriage return, '"' and '\',
// \u00XX for the other control bytes and U+FFFD for bytes that are not
// UTF-8; the rest, "/" included, unchanged.
std::string escape_json_text(std::string text);

} // namespace webhall

} // namespace tollary::plugin
