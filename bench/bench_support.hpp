// Small helpers several benchmarks share: loopback ports and connections
// for the servers they start, the handler entries that keep a scheduler's
// servers off their default ports, the control protocol's lines, child
// programs that get none of the bench's descriptors, and the
// `ratio: NAME VALUE` lines their figures are read from.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kerrow/testing/free_port.hpp"

namespace bench_support {

// One figure of a run as a line `ratio: NAME VALUE`.
inline void print_ratio(char const* name, double value) {
    std::printf("ratio: %s %.4f\n", name, value);
    std::fflush(stdout);
}

// The median of the figures (0 for none); a bench that alternates its two
// sides over rounds prints the median of the rounds' ratios.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "1,10,20": the positive numbers of a comma-separated list (a command
// line's spacings or counts).
inline std::vector<int> positive_numbers(std::string const& list) {
    std::vector<int> numbers;
    std::string::size_type from = 0;
    for (;;) {
        std::string::size_type const comma = list.find(',', from);
        if (int n = std::atoi(list.substr(from, comma - from).c_str()); n > 0) numbers.push_back(n);
        if (comma == std::string::npos) return numbers;
        from = comma + 1;
    }
}

// The process's resident set in bytes (0 when it cannot be read).
inline double resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// -- ports and connections -----------------------------------------------------

// A port for a server the bench tells its port before it binds: the
// tests' free port (outside the kernel's ephemeral range, never handed out
// twice, reserved among the programs running side by side).
inline int free_port() { return kerrow::testing::free_port(); }

// A connection to 127.0.0.1:port without Nagle's delay, or -1.
inline int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Waits until the port takes connections, at most `limit`.
inline bool wait_listening(int port, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto const until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (int fd = connect_to(port); fd >= 0) {
            ::close(fd);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// The handler entries (children of /scheduler) of every server a scheduler
// starts with its default settings, each on the port given here or on one
// the system picks (0): never on a default port, which a server running
// meanwhile on the same machine may hold. `stomp_host_settings`: further
// children of the STOMP server's entry.
inline std::string listeners(int twiglet, int webhall, int stomp_host, std::string const& stomp_host_settings = {}) {
    auto port = [](int p) { return "<port>" + std::to_string(p) + "</port>"; };
    return "<handler type=\"twiglet\" name=\"twiglet\">" + port(twiglet) +
           "</handler>"
           "<handler type=\"webhall\" name=\"webhall\">" +
           port(webhall) +
           "</handler>"
           "<handler type=\"stomp_host\" name=\"stomp_host\">" +
           port(stomp_host) + stomp_host_settings +
           "</handler>"
           "<handler type=\"websocket\" name=\"pennork_websocket\"><port>0</port></handler>"
           "<handler type=\"websocket\" name=\"lanewatch_websocket\"><port>0</port></handler>";
}

// The servers of a scheduler's document other than its control port: 0
// lets the system choose (never a default port); `stomp_host_settings` as
// for listeners(); `handlers`: further handler entries of /scheduler.
struct document_ports {
    int webhall = 0, stomp_host = 0;
    std::string stomp_host_settings, handlers;
};

// A scheduler's document: its control port and crashtrail port as given,
// the other servers on `ports`, an empty init entry and `body` after it in
// the root element.
inline std::string scheduler_document(int control_port, int crashtrail_port, std::string const& body,
                                      document_ports const& ports = {}) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entry>\n  <scheduler>"
           "<crashtrail_server_port>" +
           std::to_string(crashtrail_port) + "</crashtrail_server_port>" +
           listeners(control_port, ports.webhall, ports.stomp_host, ports.stomp_host_settings) + ports.handlers +
           "</scheduler>\n  <logic><entry name=\"init\"/></logic>\n  " + body + "\n</entry>\n";
}

// -- HTTP --------------------------------------------------------------------------

// An HTTP answer: its status, its head (status line and fields) and its
// body's size; the body itself only when asked for.
struct http_answer {
    int status = 0;
    std::string head, body;
    std::size_t body_bytes = 0;

    // A field's value ("" when absent); the name as written in the head.
    std::string header(std::string const& name) const {
        std::size_t const at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos) return {};
        std::size_t const from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// One request over a connection of its own ("Connection: close"), read to
// its end; status 0 when the connection failed before a head. `fields`:
// further header lines ("Name: value"). The body is counted, not kept,
// unless `keep_body` (a client that hands it on, not one copying
// megabytes into a growing string).
inline http_answer http_request(int port, std::string const& method, std::string const& path,
                                std::vector<std::string> const& fields = {}, std::string const& body = {},
                                bool keep_body = false, std::string const& host = "127.0.0.1") {
    http_answer answer;
    int const fd = connect_to(port);
    if (fd < 0) return answer;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    for (auto const& f : fields) request += f + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (send_all(fd, request)) {
        std::string in;
        char block[65536];
        std::size_t end = std::string::npos;
        for (ssize_t n; (n = ::recv(fd, block, sizeof block, 0)) > 0;) {
            if (end != std::string::npos) {
                answer.body_bytes += static_cast<std::size_t>(n);
                if (keep_body) answer.body.append(block, static_cast<std::size_t>(n));
                continue;
            }
            in.append(block, static_cast<std::size_t>(n));
            if ((end = in.find("\r\n\r\n")) != std::string::npos) {
                answer.head = in.substr(0, end + 2);
                answer.body_bytes = in.size() - end - 4;
                if (keep_body) answer.body = in.substr(end + 4);
            }
        }
        if (answer.head.rfind("HTTP/1.", 0) == 0 && answer.head.size() > 12)
            answer.status = std::atoi(answer.head.c_str() + 9);
    }
    ::close(fd);
    return answer;
}

// -- the control protocol's lines ------------------------------------------------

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
                // The chunk's bytes in blocks, not a call per byte: a client
                // reading large events should cost the machine little.
                while (n > 0) {
                    if (pos_ == end_ && !fill()) return {};
                    std::size_t const take = std::min(n, end_ - pos_);
                    field.append(buffer_ + pos_, take);
                    pos_ += take;
                    n -= take;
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

    // The reply to `id` as reply() finds it, its counted chunks passed over
    // in bulk rather than taken apart: the bytes of that line (its CR LF
    // included), 0 when the connection ended; `head` gets its text outside
    // chunks (the id and the answer).
    std::size_t skip_reply(std::string const& id, std::string& head) {
        for (;;) {
            head.clear();
            std::size_t bytes = 0;
            for (;;) {
                int c = get();
                if (c < 0) return 0;
                ++bytes;
                if (c == '\n') break;
                if (c != '{') {
                    if (c != '\r') head.push_back(static_cast<char>(c));
                    continue;
                }
                std::size_t n = 0;
                for (c = get(), ++bytes; c >= '0' && c <= '9'; c = get(), ++bytes)
                    n = n * 10 + static_cast<std::size_t>(c - '0');
                if (c != '}') return 0;
                bytes += n;
                while (n > 0) {
                    if (pos_ == end_ && get() >= 0) --pos_;
                    if (pos_ == end_) return 0;
                    std::size_t const take = std::min(n, end_ - pos_);
                    pos_ += take;
                    n -= take;
                }
            }
            if (head.rfind(id + " ", 0) == 0 && head.compare(id.size() + 1, 5, "begin") != 0) return bytes;
        }
    }

private:
    bool fill() {
        ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
        if (n <= 0) return false;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
    int get() {
        if (pos_ == end_ && !fill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    int fd_;
    char buffer_[65536];
    std::size_t pos_ = 0, end_ = 0;
};

// -- child programs --------------------------------------------------------------

// Starts args[0] (looked up on PATH) with standard input `in` (-1:
// /dev/null) and standard output and error `out` (-1: kept). The child
// gets no other descriptor of this process: a server the bench runs in
// its own process keeps its listening sockets to itself.
inline pid_t spawn(std::vector<std::string> const& args, int in = -1, int out = -1) {
    // Made before the fork: the child of a process with threads must not
    // allocate (another thread may hold the allocator's lock for good).
    std::vector<char*> argv;
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t const pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (in < 0) in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::close_range(3, ~0U, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status of a child that ended, -1 for one a signal ended.
inline int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a shell command wrote (standard output and error) and its exit status.
struct command_result {
    int status = -1;
    std::string output;
};

inline command_result run_command(std::string const& shell_command) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_t const pid = spawn({"/bin/sh", "-c", shell_command}, -1, pipe[1]);
    ::close(pipe[1]);
    command_result r;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(pipe[0]);
    r.status = wait_exit(pid);
    return r;
}

// Runs the program with `input` on its standard input; its output is read
// and dropped, its size returned. Throws when it fails.
inline std::size_t run_program(std::vector<std::string> const& args, std::string const& input) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    pid_t const pid = spawn(args, in[0], out[1]);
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
    if (wait_exit(pid) != 0) throw std::runtime_error("failed: " + args[0]);
    return bytes;
}

// A server program with its output in a file (its standard input `in`,
// -1: /dev/null); interrupted (SIGINT, then SIGKILL after 10 s) and
// reaped when it goes.
class child_process {
public:
    child_process(std::vector<std::string> const& args, std::filesystem::path const& output, int in = -1) {
        int const out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        try {
            pid_ = spawn(args, in, out);
        } catch (...) {
            if (out >= 0) ::close(out);
            throw;
        }
        if (out >= 0) ::close(out);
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
        for (int i = 0; i < 200; ++i) {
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
    // The program's process id while it runs (-1 once reaped): a watchdog
    // of the bench may kill it, its owner then reaps it.
    pid_t pid() const { return pid_; }
    // Waits until the port takes connections while the program lives.
    bool wait_for_port(int port, std::chrono::seconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until && running()) {
            if (wait_listening(port, std::chrono::milliseconds(0))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

} // namespace bench_support
