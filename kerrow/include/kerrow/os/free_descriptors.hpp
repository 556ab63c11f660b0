#pragma once

// How many descriptors the process can still open, without opening any.

namespace kerrow {

// The descriptor numbers below the soft RLIMIT_NOFILE that are free,
// counted up to `wanted` (the answer is at most `wanted`); `wanted` itself
// when the limit is infinite or cannot be read. The whole table is looked
// at: a new descriptor's number says nothing of the free ones, above or
// below it (a blocking accept takes its number when it starts waiting, so
// the connection it returns may sit high in the table, above numbers that
// were freed meanwhile). One poll per 64 numbers looked at: its cost grows
// with `wanted` and the open descriptors met, never with the limit.
long free_descriptors(long wanted) noexcept;

} // namespace kerrow
