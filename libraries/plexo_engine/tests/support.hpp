#pragma once

// Test helpers: timers driven by hand and an engine stand-in on 127.0.0.1
// served from the test's own I/O context.

#include "plexo_engine/connection.hpp"
#include "plexo_engine/error.hpp"

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plexo_test {

// Timers that expire only when the test moves their clock.
class manual_clock {
public:
    struct timer_state {
        std::int64_t expiry = 0;
        tollary::plexo_engine::abstract_timer::handler pending;
        boost::asio::io_context* io = nullptr;
    };

    std::int64_t now() const { return now_; }
    // Moves the clock and queues the handlers of every expired wait.
    void advance_seconds(double s) {
        now_ += static_cast<std::int64_t>(s * 1e6);
        for (auto& weak : timers_)
            if (auto t = weak.lock())
                if (t->pending && t->expiry <= now_) {
                    auto h = std::move(t->pending);
                    t->pending = nullptr;
                    boost::asio::post(*t->io, [h = std::move(h)] { h(boost::system::error_code()); });
                }
    }
    std::shared_ptr<timer_state> add(boost::asio::io_context& io) {
        auto t = std::make_shared<timer_state>();
        t->io = &io;
        timers_.push_back(t);
        return t;
    }

private:
    std::int64_t now_ = 0;
    std::vector<std::weak_ptr<timer_state>> timers_;
};

class manual_timer : public tollary::plexo_engine::abstract_timer {
public:
    manual_timer(manual_clock& clock, boost::asio::io_context& io) : clock_(clock), state_(clock.add(io)) {}
    ~manual_timer() override { cancel(); }
    void expires_from_now(std::int64_t us) override {
        cancel();
        state_->expiry = clock_.now() + us;
    }
    void async_wait(handler h) override {
        state_->pending = std::move(h);
        if (state_->expiry <= clock_.now())
            clock_.advance_seconds(0);
    }
    void cancel() override {
        if (auto h = std::move(state_->pending)) {
            state_->pending = nullptr;
            boost::asio::post(*state_->io, [h = std::move(h)] { h(boost::asio::error::operation_aborted); });
        }
    }

private:
    manual_clock& clock_;
    std::shared_ptr<manual_clock::timer_state> state_;
};

class manual_timer_factory : public tollary::plexo_engine::abstract_timer_factory {
public:
    explicit manual_timer_factory(manual_clock& clock) : clock_(clock) {}
    std::unique_ptr<tollary::plexo_engine::abstract_timer> create_timer(boost::asio::io_context& io) override {
        return std::make_unique<manual_timer>(clock_, io);
    }

private:
    manual_clock& clock_;
};

// Runs ready handlers until `done` holds or about two seconds passed.
inline bool pump(boost::asio::io_context& io, std::function<bool()> const& done = [] { return false; }) {
    for (int i = 0; i < 400; ++i) {
        io.restart();
        io.poll();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io.restart();
    io.poll();
    return done();
}

// Runs ready handlers for about 50 ms.
inline void settle(boost::asio::io_context& io) {
    for (int i = 0; i < 10; ++i) {
        io.restart();
        io.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    io.restart();
    io.poll();
}

// An engine stand-in: accepts connections on an ephemeral port of 127.0.0.1
// and lets the test read what arrived and write raw bytes.
class responder {
public:
    using tcp = boost::asio::ip::tcp;

    explicit responder(boost::asio::io_context& io)
        : io_(io), acceptor_(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        accept();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
    std::size_t accepted() const { return clients_.size(); }
    bool connected() const { return !clients_.empty() && clients_.back()->is_open(); }

    // Everything the newest client sent so far.
    std::string const& received() {
        if (!clients_.empty()) {
            auto& s = *clients_.back();
            boost::system::error_code ec;
            while (s.is_open() && s.available(ec) > 0) {
                char chunk[4096];
                auto n = s.read_some(boost::asio::buffer(chunk), ec);
                if (ec)
                    break;
                data_.append(chunk, n);
            }
        }
        return data_;
    }
    void clear() { data_.clear(); }
    // Queued on the test's I/O context, so large writes cannot block the
    // thread that must read them.
    void write(std::string const& bytes) {
        auto held = std::make_shared<std::string>(bytes);
        boost::asio::async_write(*clients_.back(), boost::asio::buffer(*held),
                                 [held, c = clients_.back()](boost::system::error_code const&, std::size_t) {});
    }
    void close() { clients_.back()->close(); }

private:
    void accept() {
        auto s = std::make_shared<tcp::socket>(io_);
        acceptor_.async_accept(*s, [this, s](boost::system::error_code const& ec) {
            if (ec)
                return;
            clients_.push_back(s);
            data_.clear();
            accept();
        });
    }

    boost::asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<tcp::socket>> clients_;
    std::string data_;
};

// Records what each answer callback got.
struct answer_log {
    struct entry {
        boost::system::error_code ec;
        std::string text;
    };
    std::vector<entry> entries;
    tollary::plexo_engine::answer_callback callback() {
        return [this](boost::system::error_code const& ec, std::string text) {
            entries.push_back({ec, std::move(text)});
        };
    }
};

inline tollary::plexo_engine::text_producer text(std::string s) {
    return [s = std::move(s)] { return s; };
}

// A task serializer that runs its tasks when the test says so.
class queue_serializer : public kerrow::task_serializer {
public:
    void add_task(kerrow::task_function task, std::string const&) override { tasks_.push_back(std::move(task)); }
    void add_delayed_task(kerrow::task_function task, std::string const& name, kerrow::timedelta) override {
        add_task(std::move(task), name);
    }
    std::size_t pending() const { return tasks_.size(); }
    // Runs tasks (and the tasks they add) until none is left; bounded.
    std::size_t run_all() {
        std::size_t n = 0;
        while (!tasks_.empty() && n < 100000) {
            auto t = std::move(tasks_.front());
            tasks_.pop_front();
            t();
            ++n;
        }
        return n;
    }

private:
    std::deque<kerrow::task_function> tasks_;
};

// A connection that records what was sent and lets the test answer.
class fake_connection : public tollary::plexo_engine::plexo_engine_connection {
public:
    struct sent {
        std::string text;
        tollary::plexo_engine::answer_callback callback;
    };
    std::vector<sent> sends;
    int closes = 0;

    void send(tollary::plexo_engine::text_producer text, tollary::plexo_engine::answer_callback cb) override {
        sends.push_back({text(), std::move(cb)});
    }
    void connect() override {}
    void set_connected_handler(tollary::plexo_engine::connected_handler) override {}
    void set_disconnected_handler(tollary::plexo_engine::disconnected_handler) override {}
    void close() override {
        ++closes;
        for (std::size_t i = 0; i < sends.size(); ++i)
            if (sends[i].callback)
                fail(i, tollary::plexo_engine::error::connection_terminated);
    }
    std::string local_address() override { return "127.0.0.1"; }
    std::uint16_t local_port() override { return 1; }
    std::string remote_address() override { return "127.0.0.1"; }

    void answer(std::size_t i, std::string text) { take(i)(boost::system::error_code(), std::move(text)); }
    void fail(std::size_t i, boost::system::error_code ec) { take(i)(ec, std::string()); }

private:
    tollary::plexo_engine::answer_callback take(std::size_t i) {
        auto cb = std::move(sends.at(i).callback);
        sends.at(i).callback = nullptr;
        return cb;
    }
};

// A logger at `level` writing into memory.
struct memory_logger {
    std::shared_ptr<kerrow::memory_log_target> target = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger;
    explicit memory_logger(int level = 100) : logger(std::make_shared<kerrow::line_logger>("test", level)) {
        logger->set_log_target(target);
    }
    std::string text() {
        logger->flush();
        return target->text();
    }
};

} // namespace plexo_test
