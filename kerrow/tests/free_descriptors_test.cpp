#include "kerrow/os/free_descriptors.hpp"
#include "kerrow/protocols/accept_retry.hpp"
#include "kerrow/testing/descriptor_shortage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// A descriptor just made: the lowest free number.
struct fresh_descriptor {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ~fresh_descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The free places above `fd`, every number looked at.
int free_above(int fd, int limit) {
    int free = 0;
    for (int n = fd + 1; n < limit; ++n)
        if (::fcntl(n, F_GETFD) == -1 && errno == EBADF) ++free;
    return free;
}

TEST(free_descriptors, counts_the_free_places_above_a_new_descriptor_among_held_ones) {
    struct count_case {
        char const* name;
        int spare; // free places at the bottom of the table
        int held;  // descriptors held above them
        long wanted;
    };
    count_case const cases[] = {
        // More wanted than free: every held one above is looked at, in
        // rounds of as many as are still wanted.
        {"more wanted than free", 10, 200, 64},
        {"fewer wanted than free", 100, 50, 64},
        {"all of them wanted", 30, 300, 1000},
        {"none wanted", 10, 10, 0},
        {"the table full above", 1, 100, 64},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        kerrow::testing::descriptor_shortage shortage(c.spare, c.held);
        int const limit = shortage.limit();
        fresh_descriptor first;
        ASSERT_GE(first.fd, 0);
        long const exact = free_above(first.fd, limit);
        EXPECT_EQ(kerrow::free_descriptors_above(first.fd, c.wanted), std::min<long>(exact, c.wanted));
    }
}

// The listeners' check: a socket whose number is far below the limit
// takes the reserve all the same when descriptors are held above it.
TEST(free_descriptors, the_reserve_counts_free_places_not_the_number_of_the_new_one) {
    long const reserve = kerrow::accept_retry::descriptor_reserve;
    struct reserve_case {
        int spare;
        int held;
        bool leaves;
    };
    reserve_case const cases[] = {
        // (free places below the held ones, held ones, whether a new
        // descriptor leaves the reserve free)
        {static_cast<int>(reserve) + 1, 200, true},
        {static_cast<int>(reserve), 200, false},
        {10, 500, false},
        {static_cast<int>(reserve) + 10, 0, true},
        {static_cast<int>(reserve) - 1, 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("spare " + std::to_string(c.spare) + ", held " + std::to_string(c.held));
        kerrow::testing::descriptor_shortage shortage(c.spare, c.held);
        fresh_descriptor fresh;
        ASSERT_GE(fresh.fd, 0);
        EXPECT_EQ(kerrow::accept_retry::leaves_reserve(fresh.fd), c.leaves);
    }
}

} // namespace
