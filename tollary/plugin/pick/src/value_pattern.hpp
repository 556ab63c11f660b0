#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tollary::plugin {

// The numbers of a value pattern such as "1-3,7": comma-separated parts,
// each one number n (n to n) or two joined by "-" (a to b). Numbers come
// in increasing order from the low end of the first range written; after
// n the next is n + 1 when a range holds it, else the lowest start among
// the ranges that reach past n. A part that does not begin with a number
// is reported on standard error ("Bad value pattern ...") and ignored.
//
// "*" (every number) is refused with a line on standard error, and at most
// `limit` numbers are given (a line on standard error says so), so that a
// pattern never grows the candidates without bound.
std::vector<std::int64_t> value_pattern_numbers(std::string const& text, std::size_t limit);

} // namespace tollary::plugin
