#pragma once

// Test documents of long chains of references: the shape whose walks must
// cost each link once.

#include <string>

namespace tollary::schedule::testing {

// `links` references NAME0 ... NAME{links-1}, each holding the path
// PREFIX + NAME{k+1} of the next; the last holds `last`.
std::string reference_chain(int links, std::string const& name, std::string const& prefix, std::string const& last);

} // namespace tollary::schedule::testing
