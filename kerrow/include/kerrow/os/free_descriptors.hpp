#pragma once

// How many descriptors the process can still open, without opening any.

namespace kerrow {

// The descriptor numbers above `fd` and below the soft RLIMIT_NOFILE that
// are free, counted up to `wanted` (the answer is at most `wanted`);
// `wanted` itself when the limit is infinite or cannot be read. Numbers are
// handed out lowest first, so right after `fd` was made (an accept, an
// open) every number below it is taken and this is every free one; the
// ones above may be scattered, among descriptors held high in the table.
// One poll over the numbers looked at: its cost grows with `wanted` and the
// open descriptors met, never with the limit.
long free_descriptors_above(int fd, long wanted) noexcept;

} // namespace kerrow
