#include "kerrow/http/etag.hpp"

#include <vector>

namespace kerrow::http {

namespace {

struct listed_tag {
    bool weak;
    std::string_view opaque;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Entity tags of a list field; elements that are no tag are skipped.
std::vector<listed_tag> tag_list(std::string_view field) {
    std::vector<listed_tag> out;
    std::size_t i = 0;
    while (i < field.size()) {
        while (i < field.size() && (is_blank(field[i]) || field[i] == ','))
            ++i;
        bool weak = false;
        if (field.substr(i, 2) == "W/") {
            weak = true;
            i += 2;
        }
        if (i >= field.size())
            break;
        if (field[i] != '"') {
            std::size_t const next = field.find(',', i);
            if (next == std::string_view::npos)
                break;
            i = next;
            continue;
        }
        std::size_t const close = field.find('"', i + 1);
        if (close == std::string_view::npos)
            break;
        out.push_back({weak, field.substr(i + 1, close - i - 1)});
        i = close + 1;
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string etag::str() const { return "\"" + text_ + "\""; }

bool etag::if_match_ok(std::string_view field) const {
    field = trimmed(field);
    if (field.empty())
        return true;
    if (field == "*")
        return valid();
    if (!valid())
        return false;
    for (auto const& t : tag_list(field))
        if (!t.weak && t.opaque == text_)
            return true;
    return false;
}

bool etag::if_none_match_ok(std::string_view field) const {
    field = trimmed(field);
    if (field.empty())
        return true;
    if (field == "*")
        return !valid();
    if (!valid())
        return true;
    for (auto const& t : tag_list(field))
        if (t.opaque == text_)
            return false;
    return true;
}

} // namespace kerrow::http
