#pragma once

// One open descriptor and its close: from the open until whatever takes it
// over (an asio object's constructor, say) has it, so a throw in between
// closes it instead of leaking it.

#include <unistd.h>

#include <utility>

namespace kerrow {

class unique_descriptor {
public:
    unique_descriptor() noexcept = default;
    // Takes `fd` over (-1 for none).
    explicit unique_descriptor(int fd) noexcept : fd_(fd) {}
    unique_descriptor(unique_descriptor&& other) noexcept : fd_(other.release()) {}
    unique_descriptor& operator=(unique_descriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_descriptor(unique_descriptor const&) = delete;
    unique_descriptor& operator=(unique_descriptor const&) = delete;
    ~unique_descriptor() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over: no longer closed here.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the one held, then holds `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace kerrow
