#pragma once
// One client connection to the plug-in on 127.0.0.1, bytes in and out as
// they are, while the engine runs: requests sent one after the other on
// the same connection, each answer read whole (by its Content-Length).

#include "curl_client.hpp"

#include "sequencer/testing/plugin_test_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>

namespace webhall_test {

class raw_connection {
public:
    raw_connection(tollary::schedule::testing::plugin_test_host& host, std::uint16_t port) : host_(host) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        open_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    raw_connection(raw_connection const&) = delete;
    raw_connection& operator=(raw_connection const&) = delete;
    ~raw_connection() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Whether the server has not closed it (as far as read).
    bool open() const { return open_; }

    void send(std::string const& bytes) {
        std::size_t sent = 0;
        while (open_ && sent < bytes.size()) {
            ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // The engine runs until `done` says so or the server closed the
    // connection (or about a minute passed); what came meanwhile is in
    // received().
    void run_until(std::function<bool()> const& done, int rounds = 12000) {
        host_.settle_until([&] { return !read_some() || done(); }, rounds);
    }

    // The next whole answer (an interim 100 skipped), taken from what came.
    response next_answer() {
        response r;
        run_until([&] { return take_answer(r); });
        // Closed meanwhile: the answer may have come whole before.
        if (r.status == 0 && !take_answer(r)) take_rest(r);
        return r;
    }

    std::string& received() { return received_; }

private:
    // What the socket holds now; false once the server closed it.
    bool read_some() {
        char buffer[4096];
        while (open_) {
            ssize_t const n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
            open_ = false;
        }
        return false;
    }

    // A whole answer at the start of what came, taken out into `r`.
    bool take_answer(response& r) {
        while (received_.rfind("HTTP/1.1 100", 0) == 0) {
            std::size_t const end = received_.find("\r\n\r\n");
            if (end == std::string::npos) return false;
            received_.erase(0, end + 4);
        }
        std::size_t const end = received_.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        response head;
        head.head = received_.substr(0, end);
        std::string const length = head.header("Content-Length");
        std::size_t const size = length.empty() ? 0 : std::stoul(length);
        if (received_.size() < end + 4 + size) return false;
        r = head;
        r.body = received_.substr(end + 4, size);
        r.status = std::stoi(r.head.substr(9, 3));
        received_.erase(0, end + 4 + size);
        return true;
    }

    // Closed by the server: what came, as one answer.
    void take_rest(response& r) {
        std::size_t const end = received_.find("\r\n\r\n");
        r.head = received_.substr(0, end);
        if (end != std::string::npos) r.body = received_.substr(end + 4);
        if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
        received_.clear();
    }

    tollary::schedule::testing::plugin_test_host& host_;
    int fd_ = -1;
    bool open_ = false;
    std::string received_;
};

} // namespace webhall_test
