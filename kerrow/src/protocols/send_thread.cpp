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
    // The writes still under way go with their handlers here, on the
    // thread that shuts the loop's context down.
    io.reset();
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
            for (;;) {
                try {
                    io->run();
                    return;
                } catch (std::exception const&) {
                    // A handler's failure ends neither the thread nor the
                    // other writes.
                }
            }
        });
    }
    asio::post(*io_, [io = io_.get(), fd, protocol, bytes, done = std::move(done)]() mutable {
        auto socket = std::make_shared<asio::ip::tcp::socket>(*io);
        error_code ec;
        socket->assign(protocol, fd, ec);
        if (ec) {
            ::close(fd);
            done(ec);
            return;
        }
        asio::async_write(*socket, asio::buffer(bytes.data(), bytes.size()),
                          [socket, done = std::move(done)](error_code const& ec, std::size_t) {
                              error_code ignored;
                              socket->close(ignored);
                              done(ec);
                          });
    });
}

} // namespace kerrow
