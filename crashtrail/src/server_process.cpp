#include "crashtrail/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tollary::crashtrail {

namespace {

char const create_process_failed[] = "Cannot create the crashtrail_server process!";
char const tie_lifetime_failed[] = "Cannot create job object to control the life time of chrashtrail_server!";

// What the child reports through the pipe when it does not reach execv.
enum child_failure : int { lifetime = 1, exec = 2 };

void report_and_exit(int fd, int stage) {
    int message[2] = {stage, errno};
    ssize_t ignored = ::write(fd, message, sizeof message);
    (void)ignored;
    ::_exit(127);
}

void close_descriptors_from(int first, int last, int keep) {
    // Async-signal-safe: runs between fork and execv.
    auto close_range_of = [](int from, int to) {
        if (from > to) return;
        if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0u) == 0) return;
        for (int fd = from; fd <= to; ++fd) ::close(fd);
    };
    close_range_of(first, keep - 1);
    close_range_of(keep + 1, last);
}

int highest_descriptor() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1u << 20)
        return static_cast<int>(limit.rlim_cur) - 1;
    return (1 << 20) - 1;
}

} // namespace

crashtrail_server_process& crashtrail_server_process::operator=(crashtrail_server_process&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        other.pid_ = 0;
    }
    return *this;
}

void crashtrail_server_process::stop() noexcept {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

std::filesystem::path default_crashtrail_server_program() {
    std::error_code ec;
    auto const self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path() / "scheduler-crashtrail";
}

crashtrail_server_process start_crashtrail_server_process(std::filesystem::path const& program, std::uint16_t port,
                                                          bool console) {
    // Only an absolute path: no search path decides which program traces us.
    if (!program.is_absolute()) throw crashtrail_server_process_error(create_process_failed);

    std::string path = program.string();
    std::string port_text = std::to_string(port);
    pid_t const parent = ::getpid();
    std::string pid_text = std::to_string(parent);
    char* const argv[] = {path.data(), port_text.data(), pid_text.data(), nullptr};
    int const last_fd = highest_descriptor();

    // Opened before the fork: the child may only make async-signal-safe calls.
    int const quiet_output = console ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!console && quiet_output < 0) throw crashtrail_server_process_error(create_process_failed);
    auto close_quiet_output = [quiet_output] {
        if (quiet_output >= 0) ::close(quiet_output);
    };

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
        close_quiet_output();
        throw crashtrail_server_process_error(create_process_failed);
    }

    pid_t const child = ::fork();
    if (child < 0) {
        ::close(status_pipe[0]);
        ::close(status_pipe[1]);
        close_quiet_output();
        throw crashtrail_server_process_error(create_process_failed);
    }
    if (child == 0) {
        // Only async-signal-safe calls from here to execv.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(status_pipe[1], lifetime);
        if (::getppid() != parent) ::_exit(127); // the parent is already gone
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (quiet_output >= 0 && ::dup2(quiet_output, STDOUT_FILENO) < 0) report_and_exit(status_pipe[1], exec);
        close_descriptors_from(3, last_fd, status_pipe[1]);
        ::execv(path.c_str(), argv);
        report_and_exit(status_pipe[1], exec);
    }

    ::close(status_pipe[1]);
    close_quiet_output();
    // Where Yama allows only ancestors to trace, let the companion trace us.
    // Without Yama this fails with EINVAL and nothing is needed.
    ::prctl(PR_SET_PTRACER, static_cast<unsigned long>(child), 0, 0, 0);

    int message[2] = {0, 0};
    ssize_t got;
    do {
        got = ::read(status_pipe[0], message, sizeof message);
    } while (got < 0 && errno == EINTR);
    ::close(status_pipe[0]);

    crashtrail_server_process companion(child);
    if (got > 0) {
        companion.stop();
        throw crashtrail_server_process_error(message[0] == lifetime ? tie_lifetime_failed : create_process_failed);
    }
    return companion;
}

} // namespace tollary::crashtrail
