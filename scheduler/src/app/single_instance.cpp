/*
 * Keeps a second scheduler from starting by holding an exclusive flock on a lock file. The kernel
 * drops the lock when the holder's descriptor closes, even after a crash, so a leftover file
 * blocks nobody. ensure_single_instance turns the outcome into a yes or no for the start and logs
 * the reason for a no.
 */
#include "scheduler/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kerrow/os/file_lock.hpp"

namespace tollary {

// The order matters: instances meet only if they settle on the same file, and /tmp is tried when
// the first can't be used.
std::vector<std::filesystem::path> single_instance_lock::default_lock_files() {
    return {"/run/lock/QTOL_SINGLETON.lock", "/tmp/QTOL_SINGLETON.lock"};
}

single_instance_lock::single_instance_lock(std::vector<std::filesystem::path> candidates)
    : candidates_(std::move(candidates)) {}

single_instance_lock::~single_instance_lock() {
    // Closing gives up the lock; the file itself stays.
    if (fd_ >= 0) ::close(fd_);
}

// Calling it again while the lock is held returns true without opening anything.
bool single_instance_lock::acquire() {
    if (fd_ >= 0) return true;
    // This is the error left when the candidate list is empty.
    error_ = ENOENT;
    for (auto const& candidate : candidates_) {
        file_ = candidate;
        // Read access is enough for flock, so users other than the file's
        // owner can take part too.
        int const flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
        int fd = ::open(candidate.c_str(), flags | O_CREAT, 0644);
        if (fd < 0 && errno == EACCES) // an existing file in a sticky directory (protected_regular)
            fd = ::open(candidate.c_str(), flags);
        if (fd < 0) {
            error_ = errno;
            continue;
        }
        int rc;
        do
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            fd_ = fd;
            error_ = 0;
            return true;
        }
        // Saved before close, which may change errno.
        error_ = errno;
        ::close(fd);
        // A held lock ends the search. Going on to the next candidate would let a second instance
        // lock a different file and start.
        if (error_ == EWOULDBLOCK) return false;
    }
    return false;
}

bool ensure_single_instance(single_instance_lock& lock, bool force_multiple, kerrow::logger_base& logger) {
    // acquire runs even with force_multiple, so a forced instance also takes the lock if it is
    // free.
    if (lock.acquire() || force_multiple) return true;
    if (logger.should_log(10))
        logger.stream(10) << "A Tollary is already running.  Will not start\n"
                             "another instance unless an -i option is given on the command\n"
                             "line.\n\n";
    if (logger.should_log(10)) {
        // Which process, so that it can be found (and ended) without guessing.
        auto const holder = kerrow::flock_holder(lock.file());
        logger.stream(10) << "The lock file " << lock.file().string() << " is held by "
                          << (holder ? "process " + std::to_string(*holder) : std::string("another process"))
                          << ".\n\n";
    }
    if (logger.should_log(40))
        logger.stream(40) << "By starting the Tollary from the launcher\n"
                             "icon from the Start Menu, you will get a GUI that can assist\n"
                             "you in resolving this conflict.\n\n";
    if (logger.should_log(95)) {
        int const error = lock.error();
        logger.stream(95) << "Semaphore handler = " << lock.file().string() << "\n"
                          << "Error " << error << ": " << std::strerror(error) << "\n\n";
    }
    return false;
}

} // namespace tollary
