/*
 * Counts places in use against a cap in one atomic counter; only try_take refuses, while take may
 * exceed the cap.
 */
#include "plexogateway/connection_slots.hpp"

namespace plexogateway {

bool connection_slots::try_take() noexcept {
    std::size_t seen = count_.load();
    do {
        if (seen >= cap_) return false;
    } while (!count_.compare_exchange_weak(seen, seen + 1));
    return true;
}

void connection_slots::take() noexcept { ++count_; }

void connection_slots::give_back() noexcept { --count_; }

} // namespace plexogateway
