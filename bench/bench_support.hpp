// Small helpers several benchmarks share: a free loopback port for a
// server they start, a child process and loopback connections to it, the
// control protocol's lines, running a reference program over pipes, and
// the `ratio: NAME VALUE` lines their figures are read from.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench_support {

// One figure of a run as a line `ratio: NAME VALUE`.
inline void print_ratio(char const* name, double value) {
    std::printf("ratio: %s %.4f\n", name, value);
    std::fflush(stdout);
}

// A port on 127.0.0.1 nobody listens on now.
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// Runs the program with `input` on its standard input; its output is read
// and dropped, its size returned. Throws when it fails.
inline std::size_t run_program(std::vector<std::string> const& args, std::string const& input) {
    // Made before the fork: the child of a process with threads must not
    // allocate (another thread may hold the allocator's lock for good).
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int in[2], out[2];
    if (::pipe(in) || ::pipe(out)) throw std::runtime_error("pipe");
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    for (std::size_t done = 0; done < input.size();) {
        ssize_t const n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    std::size_t bytes = 0;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + args[0]);
    return bytes;
}

// A connected loopback socket, or -1.
inline int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool send_all(int fd, std::string const& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A child process with its output in files; interrupted and reaped when it goes.
class child_process {
public:
    child_process(std::vector<std::string> args, std::filesystem::path const& output) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = ::open("/dev/null", O_RDONLY);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            if (in >= 0) ::dup2(in, 0);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            std::_Exit(127);
        }
    }
    ~child_process() { stop(); }
    child_process(child_process const&) = delete;
    child_process& operator=(child_process const&) = delete;

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void stop() {
        if (!running()) return;
        ::kill(pid_, SIGINT);
        for (int i = 0; i < 200; ++i) { // 10 s for an orderly end
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// Waits until the port takes connections while the process lives.
inline bool wait_for_port(child_process& p, int port, std::chrono::seconds limit) {
    auto const until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && p.running()) {
        int fd = connect_to(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Reads lines of fields: blank-separated bare fields and counted chunks
// "{N}bytes" (chunks that follow each other make one field), ended by CR LF.
class line_reader {
public:
    explicit line_reader(int fd) : fd_(fd) {}

    // The next line's fields; empty when the connection ended.
    std::vector<std::string> next_line() {
        std::vector<std::string> fields;
        std::string field;
        bool in_field = false;
        for (;;) {
            int c = get();
            if (c < 0) return {};
            if (c == '\r' || c == '\n') {
                if (c == '\r' && get() != '\n') return {};
                if (in_field) fields.push_back(std::move(field));
                return fields;
            }
            if (c == ' ') {
                if (in_field) fields.push_back(std::move(field));
                field.clear();
                in_field = false;
            } else if (c == '{') {
                std::size_t n = 0;
                for (c = get(); c >= '0' && c <= '9'; c = get()) n = n * 10 + static_cast<std::size_t>(c - '0');
                if (c != '}') return {};
                for (std::size_t i = 0; i < n; ++i) {
                    if ((c = get()) < 0) return {};
                    field.push_back(static_cast<char>(c));
                }
                in_field = true;
            } else {
                field.push_back(static_cast<char>(c));
                in_field = true;
            }
        }
    }

    // The reply to the command `id`: events ("*") and the command's own
    // "begin" line before it are passed over.
    std::vector<std::string> reply(std::string const& id) {
        for (;;) {
            auto fields = next_line();
            if (fields.empty()) return fields;
            if (fields[0] == id && !(fields.size() > 1 && fields[1] == "begin")) return fields;
        }
    }

private:
    int get() {
        if (pos_ == end_) {
            ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            if (n <= 0) return -1;
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    int fd_;
    char buffer_[65536];
    std::size_t pos_ = 0, end_ = 0;
};

// A scheduler's document: its control port and crashtrail port as given,
// the WebSocket bridges on ports the system chooses (never the defaults),
// an empty init entry and `body` after it in the root element.
inline std::string scheduler_document(int control_port, int crashtrail_port, std::string const& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entry>\n  <scheduler>"
           "<crashtrail_server_port>" +
           std::to_string(crashtrail_port) +
           "</crashtrail_server_port>"
           "<handler type=\"twiglet\" name=\"twiglet\"><port>" +
           std::to_string(control_port) +
           "</port></handler>"
           "<handler type=\"websocket\" name=\"pennork_websocket\"><port>0</port></handler>"
           "<handler type=\"websocket\" name=\"lanewatch_websocket\"><port>0</port></handler>"
           "</scheduler>\n  <logic><entry name=\"init\"/></logic>\n  " +
           body + "\n</entry>\n";
}

} // namespace bench_support
