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

// A descriptor just made: the lowest free number, or the lowest at or
// above `from`.
struct fresh_descriptor {
    explicit fresh_descriptor(int from = 0) {
        int const probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        fd = probe < 0 || probe >= from ? probe : ::fcntl(probe, F_DUPFD_CLOEXEC, from);
        if (probe >= 0 && probe != fd) ::close(probe);
    }
    ~fresh_descriptor() {
        if (fd >= 0) ::close(fd);
    }
    fresh_descriptor(fresh_descriptor const&) = delete;
    fresh_descriptor& operator=(fresh_descriptor const&) = delete;
    int fd = -1;
};

// The highest free place below `limit`.
int highest_free(int limit) {
    for (int n = limit - 1; n >= 0; --n)
        if (::fcntl(n, F_GETFD) == -1 && errno == EBADF) return n;
    return -1;
}

TEST(free_descriptors, counts_the_free_places_of_the_whole_table_among_held_ones) {
    struct count_case {
        char const* name;
        int spare; // free places at the bottom of the table
        int held;  // descriptors held above them
        long wanted;
    };
    count_case const cases[] = {
        // More wanted than free: every held one is looked at, in rounds of
        // as many as are still wanted.
        {"more wanted than free", 10, 200, 64},
        {"fewer wanted than free", 100, 50, 64},
        {"all of them wanted", 30, 300, 1000},
        {"none wanted", 10, 10, 0},
        {"the table full above", 1, 100, 64},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        kerrow::testing::descriptor_shortage shortage(c.spare, c.held);
        long const exact = shortage.free_places();
        EXPECT_EQ(kerrow::free_descriptors(c.wanted), std::min<long>(exact, c.wanted));
    }
}

// The listeners' check: a socket whose number is far below the limit
// takes the reserve all the same when descriptors are held above it, and
// one high in the table (a blocking accept takes its number when it begins
// to wait) leaves it free when enough places below it were freed since.
TEST(free_descriptors, the_reserve_counts_free_places_not_the_number_of_the_new_one) {
    long const reserve = kerrow::accept_retry::descriptor_reserve;
    struct reserve_case {
        int spare;
        int held;
        bool topmost; // the new one the highest free place, not the lowest
        bool leaves;
    };
    reserve_case const cases[] = {
        // (free places below the held ones, held ones, where the new
        // descriptor is, whether it leaves the reserve free)
        {static_cast<int>(reserve) + 1, 200, false, true},
        {static_cast<int>(reserve), 200, false, false},
        {10, 500, false, false},
        {static_cast<int>(reserve) + 10, 0, false, true},
        {static_cast<int>(reserve) - 1, 0, false, false},
        {static_cast<int>(reserve) + 1, 200, true, true},
        {static_cast<int>(reserve) + 40, 0, true, true},
        {static_cast<int>(reserve), 200, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("spare " + std::to_string(c.spare) + ", held " + std::to_string(c.held) +
                     (c.topmost ? ", topmost" : ", lowest"));
        kerrow::testing::descriptor_shortage shortage(c.spare, c.held);
        int const top = highest_free(shortage.limit());
        fresh_descriptor fresh(c.topmost ? top : 0);
        ASSERT_GE(fresh.fd, 0);
        if (c.topmost) ASSERT_EQ(fresh.fd, top);
        EXPECT_EQ(kerrow::accept_retry::leaves_reserve(), c.leaves);
    }
}

} // namespace
