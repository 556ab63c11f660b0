#pragma once
// A request whose body the test holds back: its head goes with "Expect:
// 100-continue", and once the server has read it (looked the resource up,
// checked the precondition, installed the handler) it asks for the body
// with 100. The test changes the tree then, as a second client, before it
// sends the body: the change falls between the head and the body by
// construction, never by timing.

#include "curl_client.hpp"

#include "sequencer/testing/plugin_test_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace webhall_test {

class held_request {
public:
    // Sends `method path` with `headers` (each ending in CR LF) and a body
    // of `body_size` bytes to come; the engine runs until the server asked
    // for the body or answered without it.
    held_request(tollary::schedule::testing::plugin_test_host& host, std::uint16_t port, std::string const& method,
                 std::string const& path, std::string const& headers, std::size_t body_size)
        : host_(host) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        // The host curl names: links, and with them tags, are the same.
        send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\nExpect: 100-continue\r\n" + headers +
             "Content-Length: " + std::to_string(body_size) + "\r\n\r\n");
        host_.settle_until([&] {
            bool const open = read_some();
            return !open || received_.find("\r\n\r\n") != std::string::npos;
        });
        continued_ = received_.rfind("HTTP/1.1 100", 0) == 0;
        if (continued_) received_.erase(0, received_.find("\r\n\r\n") + 4);
    }
    held_request(held_request const&) = delete;
    held_request& operator=(held_request const&) = delete;
    ~held_request() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Whether the server asked for the body (else it answered at the head).
    bool continued() const { return continued_; }

    // Sends the body when it was asked for; the engine runs until the
    // server has answered and closed the connection.
    response finish(std::string const& body) {
        if (continued_) send(body);
        host_.settle_until([&] { return !read_some(); }, 12000);
        response r;
        std::size_t const end = received_.find("\r\n\r\n");
        r.head = received_.substr(0, end);
        if (end != std::string::npos) r.body = received_.substr(end + 4);
        if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
        return r;
    }

private:
    void send(std::string const& bytes) {
        std::size_t sent = 0;
        while (connected_ && sent < bytes.size()) {
            ssize_t const n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }
    // What the socket holds now; false once the server closed it.
    bool read_some() {
        char buffer[4096];
        while (connected_) {
            ssize_t const n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received_.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
            connected_ = false;
        }
        return false;
    }

    tollary::schedule::testing::plugin_test_host& host_;
    int fd_ = -1;
    bool connected_ = false;
    bool continued_ = false;
    std::string received_;
};

} // namespace webhall_test
