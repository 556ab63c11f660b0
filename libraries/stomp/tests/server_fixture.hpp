#pragma once

// A STOMP server on 127.0.0.1 / ::1 with an event loop on a thread of its
// own (as the engine thread would run it), a logger whose lines tests can
// wait for, and a plain-socket client that speaks the wire bytes.

#include "waiting_log_target.hpp"

#include "stomp/frame_grammar.hpp"
#include "stomp/stomp_host.hpp"

#include "kerrow/log/logger.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stomp_test {

using namespace std::chrono_literals;
namespace stomp = tollary::plugin::stomp;

// A blocking client socket. Reads give up after `patience`.
class raw_client {
public:
    explicit raw_client(std::uint16_t port, char const* address = "127.0.0.1", int receive_buffer = 0) {
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(address, std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            throw std::runtime_error("bad address");
        fd_ = ::socket(found->ai_family, SOCK_STREAM, 0);
        if (receive_buffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        timeval limit{static_cast<time_t>(std::chrono::seconds(patience).count()), 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        int const rc = ::connect(fd_, found->ai_addr, found->ai_addrlen);
        freeaddrinfo(found);
        if (rc != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
    raw_client(raw_client const&) = delete;
    raw_client& operator=(raw_client const&) = delete;
    ~raw_client() { close(); }

    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error(std::string("send: ") + std::strerror(errno));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Every octet until the server ends the connection (end of stream or
    // reset). `ended` tells whether it did within the patience.
    std::string read_to_end(bool* ended = nullptr) {
        std::string got;
        char buffer[65536];
        for (;;) {
            auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (ended)
                *ended = n == 0 || errno == ECONNRESET;
            return got;
        }
    }

    // Octets until `count` frames (NULs) have arrived, or the stream ends.
    std::string read_frames(int count) {
        std::string got;
        char c;
        while (count > 0 && ::recv(fd_, &c, 1, 0) == 1) {
            got += c;
            if (c == '\0')
                --count;
        }
        return got;
    }

    std::uint16_t local_port() const {
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size);
        if (local.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    }

private:
    int fd_ = -1;
};

// The frames a server sent, as a client reads them.
inline std::vector<stomp::stomp_frame> client_frames(std::string const& bytes) {
    std::istringstream in(bytes);
    std::vector<stomp::stomp_frame> frames;
    stomp::frame_grammar().parse(in, [&](stomp::stomp_frame const& f) { frames.push_back(f); }, stomp::mode::client);
    return frames;
}

// Sessions as the server's handlers see them, and the frames each handled.
class session_recorder {
public:
    void attach(stomp::stomp_host& server) {
        server.add_session_handler([this](stomp::stomp_host::session_ptr const& session) {
            std::lock_guard lock(mutex_);
            std::size_t const index = sessions_.size();
            sessions_.push_back(session);
            frames_.emplace_back();
            session->add_frame_handler([this, index](stomp::stomp_frame const& frame) {
                std::lock_guard lock(mutex_);
                frames_[index].push_back(frame);
                changed_.notify_all();
            });
            changed_.notify_all();
        });
    }

    // The n-th session (from 0), once it exists.
    stomp::stomp_host::session_ptr session(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, patience, [&] { return sessions_.size() > n; }))
            throw std::runtime_error("no such session");
        return sessions_[n];
    }

    // Waits until session n has handled `count` frames of that command.
    bool wait_frames(std::size_t n, stomp::stomp_command command, std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] {
            if (frames_.size() <= n)
                return false;
            std::size_t seen = 0;
            for (auto const& f : frames_[n])
                seen += f.command() == command;
            return seen >= count;
        });
    }

    std::vector<stomp::stomp_frame> frames(std::size_t n) {
        std::lock_guard lock(mutex_);
        return frames_.at(n);
    }

    void clear() {
        std::lock_guard lock(mutex_);
        sessions_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<stomp::stomp_host::session_ptr> sessions_;
    std::vector<std::vector<stomp::stomp_frame>> frames_;
};

class server_fixture : public testing::Test {
protected:
    boost::asio::io_context io;
    std::shared_ptr<waiting_log_target> log = std::make_shared<waiting_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("stomp", 100);
    std::shared_ptr<stomp::stomp_host> server;
    std::uint16_t port = 0;
    session_recorder recorder;

    server_fixture() {
        logger->set_log_target(log);
        loop_ = std::thread([this] {
            // As the engine's loop does, whatever escapes a handler is
            // counted and the loop goes on; a test then fails, not the run.
            for (;;) {
                try {
                    io.run();
                    break;
                } catch (...) {
                    ++escaped_;
                }
            }
            drained_.set_value();
        });
    }

    void TearDown() override { stop(); }

    ~server_fixture() override { stop(); }

    // Runs fn on the event loop's thread and returns its result.
    template <class Fn>
    auto on_loop(Fn&& fn) -> decltype(fn()) {
        using result = decltype(fn());
        std::packaged_task<result()> task(std::forward<Fn>(fn));
        auto done = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return done.get();
    }

    void start_server(std::uint64_t max_queue_size = 64, std::uint16_t on_port = 0) {
        server = on_loop([&] {
            auto s = std::make_shared<stomp::stomp_host>(io);
            recorder.attach(*s);
            s->start(on_port, max_queue_size, logger);
            return s;
        });
        port = on_loop([&] { return server->local_endpoint().port(); });
    }

    // Drops the server on its loop, then checks that every coroutine ended:
    // the loop runs out of work by itself.
    void stop() {
        if (!loop_.joinable())
            return;
        on_loop([&] {
            recorder.clear();
            server.reset();
        });
        work_.reset();
        if (drained_future_.wait_for(patience) != std::future_status::ready) {
            ADD_FAILURE() << "the event loop still had work after the server was dropped";
            io.stop();
        }
        loop_.join();
        EXPECT_EQ(escaped_.load(), 0) << "an exception reached the event loop";
    }

private:
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(io)};
    std::atomic<int> escaped_{0};
    std::promise<void> drained_;
    std::future<void> drained_future_ = drained_.get_future();
    std::thread loop_;
};

} // namespace stomp_test
