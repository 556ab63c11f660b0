/*
 * Compares and prints use times, with infinity ranking after any finite time.
 */
#include "sequencer/use_time.hpp"

#include <ostream>

namespace tollary::schedule {

bool operator<(use_time const& a, use_time const& b) noexcept {
    // An infinite a is less than nothing, while a finite a is less than an infinite b whatever
    // their when fields hold.
    return !a.infinite && (b.infinite || a.when < b.when);
}

bool operator>(use_time const& a, use_time const& b) noexcept {
    return a.infinite || (!b.infinite && a.when > b.when);
}

bool operator<=(use_time const& a, use_time const& b) noexcept { return !(a > b); }

bool operator>=(use_time const& a, use_time const& b) noexcept {
    if (a.infinite) return true;
    if (b.infinite) return false;
    return !(a.when < b.when);
}

std::ostream& operator<<(std::ostream& out, use_time const& t) {
    if (t.infinite) return out << "never";
    return out << t.when;
}

} // namespace tollary::schedule
