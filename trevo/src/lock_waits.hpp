#pragma once

namespace tollary::trevo::detail {

// How many times, so far, a thread that had to wait for a document's lock
// got it: a holder that lets the lock go for a waiter sees by it that the
// waiter is in.
unsigned waits_ended_so_far() noexcept;

} // namespace tollary::trevo::detail
