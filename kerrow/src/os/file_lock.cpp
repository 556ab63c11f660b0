#include "kerrow/os/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace kerrow {

exclusive_file_lock::exclusive_file_lock(std::filesystem::path file) : file_(std::move(file)) {}

exclusive_file_lock::~exclusive_file_lock() { unlock(); }

namespace {

// Whether `fd` is the file that `file` names now.
bool names(std::filesystem::path const& file, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

bool exclusive_file_lock::try_lock() {
    if (fd_ >= 0) return true;
    // Read access is enough for flock, so users other than the file's
    // owner can take part too.
    int const flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    // A holder removes the file as it lets go: a lock taken on a file that
    // is no longer there (opened before the removal) is tried again on the
    // file the name gives now.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::open(file_.c_str(), flags | O_CREAT, 0644);
        if (fd < 0 && errno == EACCES) // an existing file in a sticky directory (protected_regular)
            fd = ::open(file_.c_str(), flags);
        if (fd < 0) {
            error_ = errno;
            return false;
        }
        int rc;
        do rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            error_ = errno;
            ::close(fd);
            return false;
        }
        if (names(file_, fd)) {
            fd_ = fd;
            error_ = 0;
            return true;
        }
        ::close(fd);
    }
    error_ = EWOULDBLOCK;
    return false;
}

void exclusive_file_lock::unlock() {
    if (fd_ < 0) return;
    // Removed while still held, so no empty lock file stays behind; a
    // directory that refuses the removal keeps it, which does no harm.
    if (names(file_, fd_)) ::unlink(file_.c_str());
    ::close(fd_);
    fd_ = -1;
}

std::optional<pid_t> flock_holder(std::filesystem::path const& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953085 0 EOF"; waiters are
    // listed as "1: -> FLOCK ...".
    char device[64];
    std::snprintf(device, sizeof device, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, id;
        long pid = 0;
        if (!(fields >> number >> kind)) continue;
        if (kind != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> id)) continue;
        if (id == device && pid > 0) return static_cast<pid_t>(pid);
    }
    return std::nullopt;
}

} // namespace kerrow
