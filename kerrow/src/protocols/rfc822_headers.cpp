/*
 * Keeps header fields sorted by name without regard to ASCII case, so that lookups are binary
 * searches and fields of one name lie side by side. Insertion, find, count and erase all depend on
 * that order. An index to the field last added or extended lets a caller append further text to
 * its value.
 */
#include "kerrow/protocols/rfc822_headers.hpp"

#include <algorithm>

namespace kerrow::protocols {

namespace {
// Only A to Z change, whatever the locale, so equality and ordering always agree on which names
// match.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool header_name_equal(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool header_name_less(std::string_view a, std::string_view b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

rfc822_headers::rfc822_headers(std::initializer_list<header_field> fields) {
    for (auto const& f : fields) insert(f.name, f.value);
}

rfc822_headers::iterator rfc822_headers::insert(std::string name, std::string value) {
    // The upper bound puts a repeated name after its equals, so they keep insertion order and find
    // returns the earliest.
    auto pos = std::upper_bound(fields_.begin(), fields_.end(), name,
                                [](std::string const& n, header_field const& f) { return header_name_less(n, f.name); });
    auto it = fields_.insert(pos, header_field{std::move(name), std::move(value)});
    last_ = static_cast<std::size_t>(it - fields_.begin());
    return it;
}

void rfc822_headers::append_value(std::string_view name, std::string_view value) {
    auto it = find(name);
    if (it == fields_.end()) {
        insert(std::string(name), std::string(value));
        return;
    }
    // Values join into one field: "a" then "b" gives "a, b", while an empty value takes "b" with
    // no separator. With repeated fields, the first is extended.
    if (!it->value.empty()) it->value += ", ";
    it->value += value;
    last_ = static_cast<std::size_t>(it - fields_.begin());
}

void rfc822_headers::set(std::string name, std::string value) {
    // The erase must come first, while name still holds its text; insert then sets last_ again.
    erase(name);
    insert(std::move(name), std::move(value));
}

bool rfc822_headers::append_to_last_value(std::string_view more) {
    // Also covers npos, which erase and clear leave behind: there is then no field to extend.
    if (last_ >= fields_.size()) return false;
    fields_[last_].value += more;
    return true;
}

rfc822_headers::iterator rfc822_headers::find(std::string_view name) {
    auto it = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](header_field const& f, std::string_view n) { return header_name_less(f.name, n); });
    return (it != fields_.end() && header_name_equal(it->name, name)) ? it : fields_.end();
}

rfc822_headers::const_iterator rfc822_headers::find(std::string_view name) const {
    return const_cast<rfc822_headers*>(this)->find(name);
}

std::size_t rfc822_headers::count(std::string_view name) const {
    std::size_t n = 0;
    for (auto it = find(name); it != fields_.end() && header_name_equal(it->name, name); ++it) ++n;
    return n;
}

std::string const& rfc822_headers::operator[](std::string_view name) const {
    // Static, so that the reference returned for an absent name outlives the call.
    static std::string const empty;
    auto it = find(name);
    return it == fields_.end() ? empty : it->value;
}

std::size_t rfc822_headers::erase(std::string_view name) {
    auto first = find(name);
    auto last = first;
    while (last != fields_.end() && header_name_equal(last->name, name)) ++last;
    auto n = static_cast<std::size_t>(last - first);
    if (n) {
        fields_.erase(first, last);
        // Removal shifts later fields, so the old index could point at another one; a call that
        // removes nothing keeps it.
        last_ = npos;
    }
    return n;
}

void rfc822_headers::clear() noexcept {
    fields_.clear();
    last_ = npos;
}

} // namespace kerrow::protocols
