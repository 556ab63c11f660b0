#include "kerrow/os/free_descriptors.hpp"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace kerrow {

long free_descriptors(long wanted) noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    long const end = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    // A number without an open descriptor comes back POLLNVAL; asking for no
    // events, the open ones are only looked at, never waited for.
    std::array<pollfd, 64> window{};
    long free = 0;
    long next = 0;
    while (free < wanted && next < end) {
        // As many as are still wanted: where all of them are free, this is
        // the last round.
        auto const size =
            static_cast<std::size_t>(std::min({wanted - free, end - next, static_cast<long>(window.size())}));
        for (std::size_t k = 0; k < size; ++k) window[k] = pollfd{static_cast<int>(next) + static_cast<int>(k), 0, 0};
        if (::poll(window.data(), size, 0) < 0) {
            if (errno == EINTR) continue;
            return wanted; // cannot tell (no memory for the poll): no refusal on a guess
        }
        for (std::size_t k = 0; k < size; ++k)
            if (window[k].revents & POLLNVAL) ++free;
        next += static_cast<long>(size);
    }
    return std::min(free, wanted);
}

} // namespace kerrow
