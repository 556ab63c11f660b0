/*
 * Fetches stack traces from the companion on a background thread and logs them. request_trace only
 * posts to the loop; there a request object connects, sends, receives and interprets, each step
 * started by the handler of the one before, whose shared pointer keeps the object alive. The
 * client owns the loop and its thread, and requests refer to that loop, so the thread must be
 * joined before the loop goes away. The process-wide client is swapped atomically, so callers need
 * no lock.
 */
#include "crashtrail/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <pthread.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tollary::crashtrail {

namespace asio = boost::asio;
namespace pt = boost::property_tree;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int log_level = 20;
constexpr char terminator[] = "\r\n\r\n";

// One exchange with the companion, on its own connection.
class request : public std::enable_shared_from_this<request> {
public:
    request(asio::io_context& io, std::uint16_t port, std::uint32_t thread_id, kerrow::logger_ptr logger)
        : socket_(io), port_(port), thread_id_(thread_id), logger_(std::move(logger)) {}

    void start() {
        tcp::endpoint const endpoint(asio::ip::make_address_v4("127.0.0.1"), port_);
        socket_.async_connect(endpoint, [self = shared_from_this()](error_code const& ec) {
            if (ec) return self->fail(ec.message());
            self->send();
        });
    }

private:
    void send() {
        // For thread 812 this sends {"thread_id":"812"} and the terminator; digits need no
        // escaping. The text is a member because the write only refers to it.
        output_ = "{\"thread_id\":\"" + std::to_string(thread_id_) + "\"}" + terminator;
        asio::async_write(socket_, asio::buffer(output_), [self = shared_from_this()](error_code const& ec, std::size_t) {
            if (ec) return self->fail(ec.message());
            self->receive();
        });
    }

    void receive() {
        asio::async_read_until(socket_, input_, terminator,
                               [self = shared_from_this()](error_code const& ec, std::size_t) {
                                   if (ec) return self->fail(ec.message());
                                   self->interpret();
                               });
    }

    void interpret() {
        // The whole buffer: the terminator and anything after it are only
        // white space or trailing bytes to the JSON reader.
        auto data = input_.data();
        std::string const text(asio::buffers_begin(data), asio::buffers_end(data));
        // The text is copied out, so the connection can go before the parsing; a later fail()
        // closes again, which does no harm as the error is ignored.
        close();

        pt::ptree reply;
        try {
            std::istringstream in(text);
            pt::read_json(in, reply);
        } catch (pt::json_parser_error const& e) {
            return fail(std::string("Received non-json message (") + e.what() + ").");
        }
        try {
            if (reply.get<std::string>("status") == "ok") {
                if (!logger_->should_log(log_level)) return;
                std::string const trace = reply.get<std::string>("crashtrail");
                logger_->write(log_level,
                               "Crashtrail of thread id: " + std::to_string(thread_id_) + "\n" + trace + "\n", true);
                return;
            }
            std::string const message = reply.get<std::string>("message");
            fail("Received status error (" + message + ").");
        } catch (pt::ptree_error const& e) {
            fail(std::string("No \"status\" field from the received json message (") + e.what() + ").");
        }
    }

    // Connect, write, read and reply errors all end here and nothing is retried; with the level
    // off, the failure leaves no sign.
    void fail(std::string const& reason) {
        close();
        if (!logger_->should_log(log_level)) return;
        logger_->write(log_level, "Failed to retrieve the chrashtrail of thread id " + std::to_string(thread_id_) +
                                      ". Reason: " + reason + "\n");
    }

    void close() {
        error_code ignored;
        socket_.close(ignored);
    }

    tcp::socket socket_;
    std::uint16_t port_;
    std::uint32_t thread_id_;
    kerrow::logger_ptr logger_;
    std::string output_;
    asio::streambuf input_;
};

} // namespace

struct crashtrail_client::impl {
    asio::io_context io;
    // Keeps run() from returning while no request is under way. Made from io, so it must be
    // declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::uint16_t port;
    kerrow::logger_ptr logger;
    std::thread thread;

    impl(std::uint16_t p, kerrow::logger_ptr l) : port(p), logger(std::move(l)) {}

    void run() {
        pthread_setname_np(pthread_self(), "crashtrail");
        // A failing handler is reported; the loop goes on until stopped.
        for (;;) {
            try {
                io.run();
                return;
            } catch (std::exception const& e) {
                std::cerr << "crashtrail client: " << e.what() << std::endl;
            }
        }
    }
};

crashtrail_client::crashtrail_client(std::uint16_t port, kerrow::logger_ptr logger) {
    if (!logger) throw std::invalid_argument("crashtrail client needs a logger");
    impl_ = std::make_unique<impl>(port, std::move(logger));
    // Started last, when impl_ is complete, as the thread uses it through a plain pointer.
    impl_->thread = std::thread([state = impl_.get()] { state->run(); });
}

crashtrail_client::~crashtrail_client() {
    // stop() makes run() return even with operations pending; their handlers are destroyed unrun
    // with io, after the join. This must not run on the client's own thread, which cannot join
    // itself.
    impl_->work.reset();
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t crashtrail_client::port() const { return impl_->port; }

void crashtrail_client::request_trace(std::uint32_t thread_id) { request_trace(thread_id, impl_->logger); }

void crashtrail_client::request_trace(std::uint32_t thread_id, kerrow::logger_ptr logger) {
    try {
        if (!logger) logger = impl_->logger;
        // The socket is made on the client's thread, like all its I/O.
        asio::post(impl_->io, [state = impl_.get(), thread_id, logger = std::move(logger)]() mutable {
            // start() calls shared_from_this(), so the request must already be owned by a
            // shared_ptr. What is thrown here surfaces in run(), not in request_trace.
            std::make_shared<request>(state->io, state->port, thread_id, std::move(logger))->start();
        });
    } catch (std::exception const& e) {
        std::cerr << e.what() << std::endl;
    }
}

namespace {
// Shared ownership lets log_crashtrail keep a client alive while another
// thread replaces it.
std::atomic<std::shared_ptr<crashtrail_client>> instance;
} // namespace

void create_crashtrail_client_instance(std::uint16_t port, kerrow::logger_ptr logger) {
    // Built before the swap: if the constructor throws, the previous client stays in place.
    auto fresh = std::make_shared<crashtrail_client>(port, std::move(logger));
    auto previous = instance.exchange(std::move(fresh));
    // Joins the old client's thread here, unless a log_crashtrail call still holds it; then the
    // join happens in that call's thread.
    previous.reset();
}

void log_crashtrail(std::uint32_t thread_id) {
    // The local copy holds the client for the length of the call. If the client was replaced
    // meanwhile and this is its last owner, the request just queued may be dropped with it.
    if (auto client = instance.load()) client->request_trace(thread_id);
}

} // namespace tollary::crashtrail
