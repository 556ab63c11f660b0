#pragma once

#include <string_view>

#include "kerrow/xml/tree_filter.hpp"

namespace kerrow::xml {

// The texts whitespace_ignoring_filter drops: empty, or only blanks, tabs
// and line breaks.
inline bool ignorable_whitespace(std::string_view text) noexcept {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

// Drops text that is empty or only blanks, tabs and line breaks (the
// indentation between elements), and its announcement.
class whitespace_ignoring_filter : public tree_filter {
public:
    explicit whitespace_ignoring_filter(tree_consumer* target = nullptr) noexcept : tree_filter(target) {}

    void characters(std::string const& text) override;
    void inspect_child_characters(std::string const& text) override;
};

} // namespace kerrow::xml
