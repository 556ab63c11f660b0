#include "trevo/treeutil/handler_settings.hpp"

#include <cctype>
#include <charconv>
#include <iostream>

#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::trevo::treeutil {

namespace {

// A decimal int with an optional sign; nothing but white space after it.
bool read_int(std::string const& text, int& value) {
    char const* first = text.data();
    char const* const last = text.data() + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return false; // "+-5"
    }
    auto const [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc()) return false;
    for (char const* p = end; p != last; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return false;
    return true;
}

} // namespace

kerrow::log_level get_log_level_from_handler_settings(node const& settings) {
    node const entry = get_entry(settings, "log_level");
    if (!entry) return -1;
    std::string const text = simple_flatten(entry);
    int level = -1;
    if (read_int(text, level)) return level;
    std::cerr << "Invalid actor specific log_level setting:\n  Path: " << path(entry) << "\n  Value: " << text << "\n";
    return -1;
}

} // namespace tollary::trevo::treeutil
