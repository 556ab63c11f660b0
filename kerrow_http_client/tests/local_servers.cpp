/*
 * Runs helper servers as child processes and reads what they print through a pipe. Output goes
 * into one buffer that the blocking and the non-blocking read share, so the two can be mixed
 * without losing a line. Both fixtures wait in their constructors until the server has named its
 * port, so their addresses can be used as soon as the object exists. Destroying a child process
 * kills it and collects its exit status.
 */
#include "local_servers.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {

child_process::child_process(std::vector<std::string> const& argv, bool with_input) {
    int fds[2];
    int input[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other children, where a stray write end would hide
    // the end of output. The copies made by dup2 do not inherit the flag and survive execv.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (with_input && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Made before the fork: the child of a process with threads must not
    // allocate (another thread may hold the allocator's lock for good).
    std::vector<char*> args;
    // These pointers lead into argv's strings, which outlive the call to execv.
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(fds[1], 1);
        if (with_input) ::dup2(input[0], 0);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
    if (with_input) {
        ::close(input[0]);
        in_ = input[1];
    }
}

void child_process::write_line(std::string const& text) {
    std::string line = text + "\n";
    std::size_t done = 0;
    // write() may take only part of the line; the loop goes on from there.
    while (done < line.size()) {
        auto n = ::write(in_, line.data() + done, line.size() - done);
        if (n <= 0) throw std::runtime_error("cannot write to the child process");
        done += static_cast<std::size_t>(n);
    }
}

child_process::~child_process() {
    // The check matters, as kill() with -1 would signal every process it may.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
}

bool child_process::take_line(std::string& line) {
    auto nl = buffered_.find('\n');
    if (nl == std::string::npos) return false;
    line = buffered_.substr(0, nl);
    buffered_.erase(0, nl + 1);
    return true;
}

// Never blocks. False means either nothing yet or the end of output; an unfinished line stays
// buffered for the next call.
bool child_process::try_read_line(std::string& line) {
    for (;;) {
        if (take_line(line)) return true;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        char buf[4096];
        auto n = ::read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string child_process::read_line(std::chrono::milliseconds limit) {
    // The limit covers the whole line, not each read: poll() gets only what is left of it.
    auto end = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (!take_line(line)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("no line from the child process");
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        auto n = ::read(out_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the child process ended");
        buffered_.append(buf, static_cast<std::size_t>(n));
    }
    return line;
}

http_fixture::http_fixture()
    : process_({"/usr/bin/python3", TOLLARY_SOURCE_DIR "/kerrow_http_client/tests/http_fixture.py"}) {
    std::string line = process_.read_line();
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("unexpected fixture output: " + line);
    port_ = std::stoi(line.substr(5));
}

std::string http_fixture::url(std::string const& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Lines are kept, so earlier ones can still be found by later calls.
std::vector<std::string> const& http_fixture::entered_lines() {
    std::string line;
    while (process_.try_read_line(line)) lines_.push_back(line);
    return lines_;
}

bool http_fixture::entered(std::string const& needle) {
    for (auto const& l : entered_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

tls_fixture::tls_fixture() {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char tmpl[] = "/tmp/tls_fixture_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
                      " -out " + cert + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
    process_ = std::make_unique<child_process>(std::vector<std::string>{
        "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-www"});
    for (;;) {
        std::string line = process_->read_line();
        if (line.rfind("ACCEPT ", 0) == 0) {
            port_ = std::stoi(line.substr(line.rfind(':') + 1));
            break;
        }
    }
}

tls_fixture::~tls_fixture() {
    process_.reset();
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string tls_fixture::url(std::string const& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace test_support
