#include "spawn.hpp"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "kerrow/os/command_line.hpp"
#include "kerrow/os/unique_descriptor.hpp"

extern char** environ;

namespace exec_spawn {

namespace {

[[noreturn]] void fail(int error) { throw spawn_error(std::string("spawn: CreateProcessA: ") + std::strerror(error)); }

// The posix_spawn records, released on every way out.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    spawn_setup() {
        if (int rc = posix_spawn_file_actions_init(&actions)) fail(rc);
        if (int rc = posix_spawnattr_init(&attributes)) {
            posix_spawn_file_actions_destroy(&actions);
            fail(rc);
        }
    }
    ~spawn_setup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    spawn_setup(spawn_setup const&) = delete;
    spawn_setup& operator=(spawn_setup const&) = delete;
};

// Reaps the child as soon as it has ended; a child that is still running
// (a spurious wake-up) is waited for again.
void wait_for_exit(std::shared_ptr<boost::asio::posix::stream_descriptor> const& exit_watch, pid_t child) {
    exit_watch->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                           [exit_watch, child](boost::system::error_code const& ec) {
                               pid_t const rc = ::waitpid(child, nullptr, WNOHANG);
                               if (rc == 0 && !ec) wait_for_exit(exit_watch, child);
                           });
}

} // namespace

pid_t spawn(std::string const& command_line) { return spawn(kerrow::split_command_line(command_line)); }

pid_t spawn(std::vector<std::string> arguments) {
    if (arguments.empty()) fail(EINVAL);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& a : arguments) {
        // A NUL would cut the argument short without a word.
        if (a.find('\0') != std::string::npos) fail(EINVAL);
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    spawn_setup setup;
    // Nothing the engine opened (sockets, the document, log files) reaches
    // the program, whatever its close-on-exec flags.
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) fail(rc);
    // The engine blocks its stop signals for its signal thread and ignores
    // some; the program starts with the defaults instead.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int rc = posix_spawnattr_setsigmask(&setup.attributes, &none)) fail(rc);
    if (int rc = posix_spawnattr_setsigdefault(&setup.attributes, &all)) fail(rc);
    if (int rc = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF))
        fail(rc);

    pid_t child = -1;
    if (int rc = posix_spawnp(&child, argv[0], &setup.actions, &setup.attributes, argv.data(), environ)) fail(rc);
    return child;
}

void reap_when_done(boost::asio::io_context& io, pid_t child) {
    // Called directly: glibc's <sys/pidfd.h> has no C linkage for C++.
    kerrow::unique_descriptor fd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (!fd) return reap_on_a_thread(child);
    // The watch owns the descriptor once it is made (closed with it, also
    // when the loop ends before the child does); until then a throw (no
    // memory, the reactor refusing it) closes it here.
    auto exit_watch = std::make_shared<boost::asio::posix::stream_descriptor>(io, fd.get());
    fd.release();
    boost::asio::post(io, [exit_watch, child] { wait_for_exit(exit_watch, child); });
}

void reap_on_a_thread(pid_t child) {
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
}

} // namespace exec_spawn
