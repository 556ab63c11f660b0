#pragma once

// A process out of descriptors, for tests of what a server does when an
// accept fails with "Too many open files": the soft RLIMIT_NOFILE lowered
// and the descriptor table filled (copies of /dev/null) but for `spare`
// places, until release() or the end of the scope. The client socket of a
// test takes the last place; the server's end of that connection finds
// none. With `held` as well, the table ends `held` places higher and the
// `spare` free places are its lowest ones, below the held descriptors (the
// links and files of a process whose earlier clients have gone): a new
// descriptor's number is then low however few are free.
//
// Under UBSan, the first call of a member function of a polymorphic type
// (per dynamic type) checks the object's type, and that check needs
// descriptors of its own: without them it reports a valid object as of
// another type. What runs inside the shortage must have run once before
// it (a first connection, a first log line, the log reads the test makes);
// the texts of system errors are run through here.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kerrow::testing {

class descriptor_shortage {
public:
    explicit descriptor_shortage(int spare = 1, int held = 0) {
        (void)boost::system::error_code(EMFILE, boost::system::system_category()).message();
        (void)boost::system::error_code(EMFILE, boost::system::generic_category()).message();
        (void)std::error_code(EMFILE, std::system_category()).message();
        (void)std::error_code(EMFILE, std::generic_category()).message();
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
        int const first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (first < 0) throw std::runtime_error("open /dev/null");
        fillers_.push_back(first);
        int highest = 0;
        for (auto const& e : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(e.path().filename().c_str()));
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(highest) + 1 + static_cast<rlim_t>(spare) + static_cast<rlim_t>(held);
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) {
            release();
            throw std::runtime_error("setrlimit");
        }
        limited_ = true;
        for (int fd; (fd = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;) fillers_.push_back(fd);
        if (held > 0) {
            // Numbers are handed out lowest first: the first fillers are the
            // lowest places.
            std::sort(fillers_.begin(), fillers_.end());
            int const freed = std::min<int>(spare, static_cast<int>(fillers_.size()));
            for (int k = 0; k < freed; ++k) ::close(fillers_[static_cast<std::size_t>(k)]);
            fillers_.erase(fillers_.begin(), fillers_.begin() + freed);
            return;
        }
        for (int k = 0; k < spare && fillers_.size() > 1; ++k) {
            ::close(fillers_.back());
            fillers_.pop_back();
        }
    }
    // The soft limit while the shortage lasts: the end of the table.
    int limit() const noexcept {
        rlimit now{};
        ::getrlimit(RLIMIT_NOFILE, &now);
        return static_cast<int>(now.rlim_cur);
    }
    // The free places of the table, each number looked at.
    int free_places() const noexcept {
        int free = 0;
        for (int fd = 0, end = limit(); fd < end; ++fd)
            if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free;
        return free;
    }
    // Closes the highest place the shortage holds and answers its number:
    // a free place at the top of the table, above the held ones.
    int free_highest() {
        if (fillers_.empty()) return -1;
        auto const top = std::max_element(fillers_.begin(), fillers_.end());
        int const fd = *top;
        fillers_.erase(top);
        ::close(fd);
        return fd;
    }
    // Closes the `count` lowest places it holds: the shortage ends there,
    // below whatever was taken high in the table meanwhile.
    void free_lowest(int count) {
        std::sort(fillers_.begin(), fillers_.end());
        int const freed = std::min<int>(count, static_cast<int>(fillers_.size()));
        for (int k = 0; k < freed; ++k) ::close(fillers_[static_cast<std::size_t>(k)]);
        fillers_.erase(fillers_.begin(), fillers_.begin() + freed);
    }
    ~descriptor_shortage() { release(); }
    descriptor_shortage(descriptor_shortage const&) = delete;
    descriptor_shortage& operator=(descriptor_shortage const&) = delete;

    void release() {
        for (int fd : fillers_) ::close(fd);
        if (limited_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        limited_ = false;
        fillers_.clear();
    }

private:
    rlimit saved_{};
    bool limited_ = false;
    std::vector<int> fillers_;
};

} // namespace kerrow::testing
