#include "ws_test_client.hpp"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ws_test {

using ws_client = websocketpp::client<websocketpp::config::asio_client>;

struct client::impl {
    boost::asio::io_context io;
    // The loop keeps running after the connection ends, for the calls below.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{boost::asio::make_work_guard(io)};
    ws_client endpoint;
    ws_client::connection_ptr connection;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<event> events;
    bool opened = false;
    bool failed = false;

    void add(event e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
        changed.notify_all();
    }

    // Runs `fn` on the client's thread and waits for it.
    template <class Fn>
    auto on_loop(Fn fn) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return result.get();
    }
};

client::client(std::string const& host, std::uint16_t port, std::vector<std::string> const& subprotocols)
    : impl_(std::make_unique<impl>()) {
    auto& p = *impl_;
    p.endpoint.clear_access_channels(websocketpp::log::alevel::all);
    p.endpoint.clear_error_channels(websocketpp::log::elevel::all);
    p.endpoint.init_asio(&p.io);
    // Large enough for every message the tests send or expect.
    p.endpoint.set_max_message_size(64 * 1024 * 1024);

    p.endpoint.set_open_handler([&p](websocketpp::connection_hdl) {
        std::lock_guard lock(p.mutex);
        p.opened = true;
        p.changed.notify_all();
    });
    p.endpoint.set_fail_handler([&p](websocketpp::connection_hdl) {
        std::lock_guard lock(p.mutex);
        p.failed = true;
        p.changed.notify_all();
    });
    p.endpoint.set_message_handler([&p](websocketpp::connection_hdl, ws_client::message_ptr message) {
        event e;
        e.type = message->get_opcode() == websocketpp::frame::opcode::text ? event::kind::text : event::kind::binary;
        e.payload = message->get_payload();
        p.add(std::move(e));
    });
    p.endpoint.set_close_handler([&p](websocketpp::connection_hdl hdl) {
        auto connection = p.endpoint.get_con_from_hdl(hdl);
        event e;
        e.type = event::kind::closed;
        e.close_code = connection->get_remote_close_code();
        e.close_reason = connection->get_remote_close_reason();
        p.add(std::move(e));
    });

    std::string uri = "ws://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                      std::to_string(port) + "/";
    std::error_code ec;
    p.connection = p.endpoint.get_connection(uri, ec);
    if (ec)
        throw std::runtime_error("bad uri " + uri + ": " + ec.message());
    for (auto const& name : subprotocols)
        p.connection->add_subprotocol(name);
    p.endpoint.connect(p.connection);
    p.thread = std::thread([&p] { p.io.run(); });

    std::unique_lock lock(p.mutex);
    p.changed.wait_for(lock, std::chrono::seconds(30), [&p] { return p.opened || p.failed; });
    if (!p.opened) {
        lock.unlock();
        p.io.stop();
        p.thread.join();
        throw std::runtime_error("could not open " + uri);
    }
}

client::~client() {
    impl_->on_loop([this] {
        std::error_code ignored;
        impl_->connection->terminate(ignored);
        return 0;
    });
    impl_->io.stop();
    impl_->thread.join();
}

std::string client::subprotocol() {
    // The client library keeps no record of the answer's choice: the field.
    return impl_->on_loop([this] { return impl_->connection->get_response_header("Sec-WebSocket-Protocol"); });
}

void client::send_text(std::string const& payload) {
    impl_->on_loop([&] { return impl_->connection->send(payload, websocketpp::frame::opcode::text); });
}

void client::send_binary(std::string const& payload) {
    impl_->on_loop([&] { return impl_->connection->send(payload, websocketpp::frame::opcode::binary); });
}

void client::close(int code, std::string const& reason) {
    impl_->on_loop([&] {
        std::error_code ec;
        impl_->connection->close(static_cast<websocketpp::close::status::value>(code), reason, ec);
        return ec;
    });
}

void client::pause_reading() {
    impl_->on_loop([&] { return impl_->connection->pause_reading(); });
}

void client::resume_reading() {
    impl_->on_loop([&] { return impl_->connection->resume_reading(); });
}

std::size_t client::buffered_amount() {
    return impl_->on_loop([&] { return impl_->connection->get_buffered_amount(); });
}

std::optional<event> client::next_event(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->changed.wait_for(lock, limit, [this] { return !impl_->events.empty(); }))
        return std::nullopt;
    event e = std::move(impl_->events.front());
    impl_->events.pop_front();
    return e;
}

} // namespace ws_test
