#pragma once

#include <iosfwd>

#include "sequencer/moment.hpp"

namespace tollary::schedule {

// A point in time that may be infinite: later than every moment. Node
// filters and iterator monitors answer in use_times.
//
// The comparisons are not a total order on infinite values: of two
// infinite values neither is less than the other, while greater-than holds
// both ways (and greater-or-equal too, less-or-equal not).
struct use_time {
    // The infinite value.
    use_time() noexcept = default;
    // A finite value.
    use_time(moment const& m) noexcept : when(m), infinite(false) {} // NOLINT(google-explicit-constructor)

    static use_time infinity() noexcept { return use_time(); }

    moment when = moment(kerrow::time::zero); // the zero moment when infinite
    bool infinite = true;
};

bool operator<(use_time const& a, use_time const& b) noexcept;
bool operator>(use_time const& a, use_time const& b) noexcept;
bool operator<=(use_time const& a, use_time const& b) noexcept;
bool operator>=(use_time const& a, use_time const& b) noexcept;

// "never" for the infinite value, else the moment.
std::ostream& operator<<(std::ostream& out, use_time const& t);

} // namespace tollary::schedule
