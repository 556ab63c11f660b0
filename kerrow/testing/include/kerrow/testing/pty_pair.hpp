#pragma once

// Test support: the two ends of a serial line for the serial-line tests
// and benches. The code under test opens `device`.
//
// By default socat relays between two ptys whose links `device` and
// `far_end` lie in a temporary folder: a peer program opens `far_end`.
// `pty_pair(pty_pair::in_process)` is one pty with no relay: `device` is
// its slave, which the pair also holds open (`device_fd()`, whose line
// settings are the line's), and the test is the controller on the master,
// `far_fd()` (non-blocking). Either pair goes with the object, or at
// `stop()`, which a test calls to see the line drop.

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kerrow/testing/temp_dir.hpp"

namespace kerrow::testing {

class pty_pair {
public:
    struct in_process_t {};
    static constexpr in_process_t in_process{};

    explicit pty_pair(std::string const& prefix = "pty") : dir_(std::in_place, prefix) {
        device = (dir_->path() / "device").string();
        far_end = (dir_->path() / "far").string();
        std::string const command = "exec socat pty,raw,echo=0,link=" + device + " pty,raw,echo=0,link=" + far_end;
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed for socat");
        if (pid_ == 0) {
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // socat makes both links once its ptys are open; it never says so
        // otherwise.
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!(std::filesystem::exists(device) && std::filesystem::exists(far_end))) {
            if (std::chrono::steady_clock::now() > end) {
                stop();
                throw std::runtime_error("socat made no ptys in " + dir_->path().string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    explicit pty_pair(in_process_t) {
        char name[256];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        // Raw from the line's defaults: its control characters (XON, XOFF)
        // and blocking reads of at least one byte stay.
        termios line{};
        ::tcgetattr(slave_, &line);
        ::cfmakeraw(&line);
        ::tcsetattr(slave_, TCSANOW, &line);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        device = name;
    }

    ~pty_pair() {
        stop();
        if (slave_ >= 0) ::close(slave_);
    }
    pty_pair(pty_pair const&) = delete;
    pty_pair& operator=(pty_pair const&) = delete;

    // The temporary folder that holds both links (the socat pair's).
    std::filesystem::path const& folder() const { return dir_.value().path(); }

    // The in-process pair's master, the controller's end; -1 once stopped.
    int far_fd() const { return master_; }
    // The in-process pair's slave as the pair holds it open.
    int device_fd() const { return slave_; }

    // Ends the line: socat goes (both ends with it), or the master closes.
    void stop() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    std::string device;
    std::string far_end; // the socat pair's
private:
    std::optional<temp_dir> dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    int slave_ = -1;
};

} // namespace kerrow::testing
