#pragma once

#include <filesystem>
#include <vector>

#include "kerrow/log/logger.hpp"

namespace tollary {

// The lock that lets one scheduler run per machine: an exclusive flock on a
// lock file, the first of the candidates that can be opened. The file is
// opened with O_NOFOLLOW (a planted symlink is refused, not followed) and
// O_CLOEXEC (started programs do not inherit the lock), created with mode
// 0644 less the umask when missing, and never truncated or written. The lock
// ends when the holder is destroyed or the process ends.
class single_instance_lock {
public:
    // "/run/lock/QTOL_SINGLETON.lock", then "/tmp/QTOL_SINGLETON.lock".
    static std::vector<std::filesystem::path> default_lock_files();

    explicit single_instance_lock(std::vector<std::filesystem::path> candidates = default_lock_files());
    ~single_instance_lock();
    single_instance_lock(single_instance_lock const&) = delete;
    single_instance_lock& operator=(single_instance_lock const&) = delete;

    // True when this holder now has the lock (also when it had it already).
    // A candidate that cannot be opened is passed over for the next one; a
    // candidate locked by someone else ends the search.
    bool acquire();
    bool held() const { return fd_ >= 0; }
    // The file locked, or the last one tried.
    std::filesystem::path const& file() const { return file_; }
    // The descriptor of the lock file (-1 when none is held).
    int descriptor() const { return fd_; }
    // errno of the last failure (EWOULDBLOCK: another process holds it).
    int error() const { return error_; }

private:
    std::vector<std::filesystem::path> candidates_;
    std::filesystem::path file_;
    int fd_ = -1;
    int error_ = 0;
};

// The program's single-instance rule: takes the lock, and answers whether
// this process may run: when it got the lock, or in any case with
// `force_multiple`. When it may not, logs "A Tollary is already running."
// (level 10), the launcher hint (level 40) and the lock's details (level 95).
bool ensure_single_instance(single_instance_lock& lock, bool force_multiple, kerrow::logger_base& logger);

} // namespace tollary
