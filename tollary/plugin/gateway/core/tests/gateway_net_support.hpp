#pragma once

// Loopback support for the connection tests: the MOS peer of
// tests/peers/mos_peer.py as a child process, a small parser of "<mos>"
// documents, and a connector that records what is dispatched to it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plexogateway/connector.hpp"
#include "plexogateway/parser_base.hpp"

namespace gateway_test {

// Polls `done` every 10 ms (running `step` first) for at most `limit`.
inline bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(10),
                       std::function<void()> const& step = {}) {
    auto const end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Open descriptors of this process.
inline int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// tests/peers/mos_peer.py with its standard streams on pipes: one command
// a line in, one answer a line out.
class mos_peer {
public:
    // Any peer program: its command line and variables set for it; lines
    // on its standard input and output.
    struct command_line {
        std::vector<std::string> argv;
        std::vector<std::pair<std::string, std::string>> env;
    };

    explicit mos_peer(std::vector<std::string> args)
        : mos_peer(python_peer(std::move(args))) {}

    explicit mos_peer(command_line c) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Everything the child needs is made before the fork: the gateway's
        // threads run on, and a child of a threaded process may only make
        // async-signal-safe calls (one that met the allocator's lock held
        // by another thread would never reach exec).
        std::vector<std::string> argv = std::move(c.argv);
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string_view const entry(*e);
            bool const replaced = std::any_of(c.env.begin(), c.env.end(), [&](auto const& kv) {
                return entry.substr(0, entry.find('=')) == kv.first;
            });
            if (!replaced) environment.emplace_back(entry);
        }
        for (auto const& [name, value] : c.env) environment.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execve(raw[0], raw.data(), envp.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~mos_peer() {
        ::close(to_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        ::close(from_);
    }
    mos_peer(mos_peer const&) = delete;
    mos_peer& operator=(mos_peer const&) = delete;

    static command_line python_peer(std::vector<std::string> args) {
        command_line c{{"/usr/bin/python3", TOLLARY_SOURCE_DIR "/tests/peers/mos_peer.py"}, {}};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        return c;
    }

    static std::unique_ptr<mos_peer> listening(std::string const& encoding = "utf-8") {
        auto p = std::make_unique<mos_peer>(std::vector<std::string>{"--listen", "0", "--encoding", encoding});
        std::string const line = p->read_line();
        if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("peer said: " + line);
        p->port = std::stoi(line.substr(5));
        return p;
    }
    static std::unique_ptr<mos_peer> connecting(int port, std::string const& encoding = "utf-8") {
        return std::make_unique<mos_peer>(
            std::vector<std::string>{"--connect", "127.0.0.1:" + std::to_string(port), "--encoding", encoding});
    }

    std::string command(std::string const& line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        command_only(line);
        return read_line(limit);
    }
    void command_only(std::string const& line) {
        std::string const text = line + "\n";
        if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("peer gone");
    }
    std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto const end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto nl = buffered_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffered_.substr(0, nl);
                buffered_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("no line from the peer");
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[65536];
            auto n = ::read(from_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("the peer ended");
            buffered_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The bytes recorded once n are there, as hex; "TIMEOUT .." when not.
    std::string expect(std::size_t n, double seconds = 10) {
        std::string line = command("expect " + std::to_string(n) + " " + std::to_string(seconds));
        return line.rfind("GOT ", 0) == 0 ? line.substr(4) : line;
    }
    std::string text() {
        std::string line = command("text");
        return line.substr(5);
    }

    int port = 0;

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffered_;
};

// ASCII text as big-endian UTF-16.
inline std::string utf16be(std::string const& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

inline std::string hex(std::string const& bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads "<mos>..</mos>" documents; the first element inside <mos> is the
// message type. In UTF-16 mode each two bytes are one (ASCII) character.
// A document holding "<bad/>" is a parse error.
class mos_test_parser : public plexogateway::parser_base {
public:
    explicit mos_test_parser(std::string encoding = "UTF-8") : encoding_(std::move(encoding)) {}
    void set_callback(plexogateway::parsercallback* c) override { callback_ = c; }
    bool feed(std::streambuf& in) override {
        // Documents left behind a parse error go first.
        if (buffer_.find("</mos>") != std::string::npos) return take_documents();
        if (in.sgetc() == std::char_traits<char>::eof()) {
            if (in.in_avail() < 0) {
                error_ = "mos_test_parser: Reached end of input.";
                return false;
            }
            return true;
        }
        std::streamsize n = in.in_avail();
        std::string chunk(static_cast<std::size_t>(n), '\0');
        chunk.resize(static_cast<std::size_t>(in.sgetn(chunk.data(), n)));
        if (encoding_ == "UTF-16") {
            pending_ += chunk;
            std::size_t i = 0;
            for (; i + 1 < pending_.size(); i += 2) buffer_ += pending_[i + 1];
            pending_.erase(0, i);
        } else {
            buffer_ += chunk;
        }
        return take_documents();
    }
    // Complete documents to the callback; false at the first bad one.
    bool take_documents() {
        for (auto end = buffer_.find("</mos>"); end != std::string::npos; end = buffer_.find("</mos>")) {
            std::string text = buffer_.substr(0, end + 6);
            buffer_.erase(0, end + 6);
            auto start = text.find("<mos>");
            if (start == std::string::npos || text.find("<bad/>") != std::string::npos) {
                error_ = "mos_test_parser: bad document";
                return false;
            }
            text.erase(0, start);
            auto extracts = plexogateway::make_extractlist();
            auto open = text.find('<', 5);
            auto close = text.find_first_of(">/ ", open);
            if (open != std::string::npos && close != std::string::npos && text[open + 1] != '/')
                extracts->add("message_type", text.substr(open + 1, close - open - 1));
            extracts->add("ncsid", "NCS1");
            if (callback_) callback_->message_parsed(text, extracts);
        }
        return true;
    }
    bool parse(std::string const&) override { return true; }
    std::string get_message_text() const override { return {}; }
    std::string get_error() const override { return error_; }
    std::string get_encoding() const override { return encoding_; }
    // "<mos><error>TYPE: REASON</error></mos>".
    plexogateway::message_ptr error_answer(plexogateway::extractlist_interface const& of,
                                           std::string const& reason) const override {
        auto extracts = plexogateway::make_extractlist();
        extracts->add("message_type", "error");
        return std::make_shared<plexogateway::message>(
            "<mos><error>" + of.get("message_type") + ": " + reason + "</error></mos>", extracts);
    }

private:
    std::string encoding_;
    plexogateway::parsercallback* callback_ = nullptr;
    std::string buffer_;
    std::string pending_;
    std::string error_;
};

// Records every message dispatched to it; with `forward`, also runs it.
class recording_connector : public plexogateway::connector {
public:
    void process(std::string to, plexogateway::message_ptr m) override {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(to + ":" + m->message_type());
        }
        if (forward) forward(m);
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::function<void(plexogateway::message_ptr)> forward;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

} // namespace gateway_test
