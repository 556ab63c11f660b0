#pragma once

// Advisory locks (flock) on files, and who holds one.

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace kerrow {

// An exclusive flock on a file, taken without waiting. The file is opened
// with O_NOFOLLOW (a planted symlink is refused, not followed) and
// O_CLOEXEC (started programs do not inherit the lock), created with mode
// 0644 less the umask when missing, and never truncated or written. The
// lock ends when the holder is destroyed or the process ends; unlock (and
// the destructor) removes the file first, so a lock file is there only
// while it is held (or after a crash).
class exclusive_file_lock {
public:
    explicit exclusive_file_lock(std::filesystem::path file);
    ~exclusive_file_lock();
    exclusive_file_lock(exclusive_file_lock const&) = delete;
    exclusive_file_lock& operator=(exclusive_file_lock const&) = delete;

    // True when this holder now has the lock (also when it had it already).
    bool try_lock();
    void unlock();
    bool held() const noexcept { return fd_ >= 0; }
    std::filesystem::path const& file() const noexcept { return file_; }
    // errno of the last failure (EWOULDBLOCK: another process holds it).
    int error() const noexcept { return error_; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    int error_ = 0;
};

// The process that holds a flock on the file, as the kernel lists it in
// /proc/locks; none when the file is not locked or cannot be looked at.
std::optional<pid_t> flock_holder(std::filesystem::path const& file);

} // namespace kerrow
