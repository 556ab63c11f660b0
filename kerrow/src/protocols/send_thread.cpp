#include "send_thread.hpp"

#include <exception>
#include <utility>

#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "kerrow/async/thread_name.hpp"

namespace kerrow {

namespace asio = boost::asio;
using boost::system::error_code;

send_thread::send_thread(asio::execution_context& owner) : service(owner) {}

send_thread::~send_thread() { stop(); }

void send_thread::shutdown() { stop(); }

namespace {

// Runs `io` until it has nothing left: a handler's failure ends neither the
// run nor the other writes.
void run_to_end(asio::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (std::exception const&) {
        }
    }
}

} // namespace

void send_thread::stop() {
    std::unique_ptr<asio::io_context> io;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        work_.reset();
        if (io_) io_->stop();
        io = std::move(io_);
    }
    if (thread_.joinable()) thread_.join();
    if (io) end_left(std::move(io));
}

void send_thread::end_left(std::unique_ptr<asio::io_context> io) {
    // The thread is gone: what it left runs here, each write's end once. A
    // write not started closes its descriptor and ends aborted; one under
    // way has its socket closed and ends aborted too, unless its bytes were
    // all out already. Its end may post to the owning context, whose shutdown
    // this can be: that context drops what is posted unrun.
    ending_ = true;
    std::set<socket_ptr> const left = under_way_;
    for (auto const& socket : left) {
        error_code ignored;
        socket->close(ignored);
    }
    io->restart();
    run_to_end(*io);
}

void send_thread::write(int fd, asio::ip::tcp protocol, std::string_view bytes,
                        std::function<void(error_code const&)> done) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
        lock.unlock();
        ::close(fd);
        // Its caller waits for the end (the transport's later writes queue
        // behind it): end it here.
        done(asio::error::operation_aborted);
        return;
    }
    if (!io_) {
        io_ = std::make_unique<asio::io_context>(1);
        work_ = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_->get_executor());
        thread_ = std::thread([io = io_.get()] {
            thread::set_current_thread_name("socket send");
            run_to_end(*io);
        });
    }
    asio::post(*io_, [this, io = io_.get(), fd, protocol, bytes, done = std::move(done)]() mutable {
        start(*io, fd, protocol, bytes, std::move(done));
    });
}

void send_thread::start(asio::io_context& io, int fd, asio::ip::tcp protocol, std::string_view bytes,
                        std::function<void(error_code const&)> done) {
    if (ending_) {
        ::close(fd);
        done(asio::error::operation_aborted);
        return;
    }
    auto socket = std::make_shared<asio::ip::tcp::socket>(io);
    error_code ec;
    socket->assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        done(ec);
        return;
    }
    under_way_.insert(socket);
    asio::async_write(*socket, asio::buffer(bytes.data(), bytes.size()),
                      [this, socket, done = std::move(done)](error_code const& ec, std::size_t) {
                          under_way_.erase(socket);
                          error_code ignored;
                          socket->close(ignored);
                          // Cut off by the stop, whatever the closed socket said.
                          done(ec && ending_ ? error_code(asio::error::operation_aborted) : ec);
                      });
}

} // namespace kerrow
