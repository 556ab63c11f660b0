#include "megalane_video/feedback_client.hpp"

#include "coro/spawn.hpp"
#include "plexo_engine/plexo_exception.hpp"
#include "plexo_video_core/feedback_client.hpp"

#include <boost/system/system_error.hpp>

namespace tollary::plugin::megalane_video {

namespace {

using registry_map = std::map<std::string, std::weak_ptr<feedback_client>>;

// One per loaded plug-in; gone with the library.
registry_map& registry() {
    static registry_map clients;
    return clients;
}

} // namespace

std::shared_ptr<feedback_client> feedback_client::acquire(std::string const& host, std::string const& port,
                                                          boost::asio::io_context& io,
                                                          kerrow::weak_task_serializer owner,
                                                          connection_factory factory, kerrow::logger_ptr logger) {
    std::string const key = host + ":" + port;
    auto& clients = registry();
    if (auto it = clients.find(key); it != clients.end())
        if (auto live = it->second.lock())
            return live;
    auto client = std::make_shared<feedback_client>(io, std::move(owner), std::move(factory), host, port,
                                                    std::move(logger));
    clients[key] = client;
    return client;
}

feedback_client::feedback_client(boost::asio::io_context& io, kerrow::weak_task_serializer owner,
                                 connection_factory factory, std::string host, std::string port,
                                 kerrow::logger_ptr logger)
    : host_(std::move(host)),
      port_(std::move(port)),
      logger_(std::move(logger)),
      io_(io),
      owner_(std::move(owner)) {
    udp_listener_ = std::make_shared<plexo_engine::plexo_engine_udp_listener_impl>(io_);
    connection_manager_ = std::make_shared<plexo_video_util::plexo_connection_manager>(host_, port_, std::move(factory),
                                                                                       owner_, logger_, io_);
    alive_ = std::make_shared<std::atomic<bool>>(true);
    log(40, "Connecting to Plexo Engine (" + host_ + ":" + port_ + ") to register for video clip feedback.\n");
    connection_manager_->make_new_connection(host_, port_);
    registration_ = register_udp_client();
}

feedback_client::~feedback_client() {
    auto& clients = registry();
    // Only this client's own, now expired, entry.
    if (auto it = clients.find(host_ + ":" + port_); it != clients.end() && it->second.expired())
        clients.erase(it);
    alive_->store(false);
    unregister_udp_client();
}

void feedback_client::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level))
        logger_->log(level, text);
}

coro::future<void> feedback_client::register_udp_client() {
    auto connection = connection_manager_->connection();
    auto alive = alive_;
    auto done = coro::spawn(connection_manager_->handler(), [this, alive, connection](coro::yield_context yield) {
        if (!*alive)
            return;
        try {
            register_steps(yield, connection);
        } catch (plexo_engine::plexo_exception const&) {
            throw;
        } catch (boost::system::system_error const&) {
            throw;
        } catch (coro::forced_unwind const&) {
            throw;
        } catch (...) {
            if (*alive)
                log(20, "Unknown exception in feedback_client::register_udp_client.\n");
            throw;
        }
    });
    udp_listener_->set_datagram_handler([this, alive](std::string text) {
        if (*alive)
            on_datagram(text);
    });
    return done;
}

void feedback_client::register_steps(coro::yield_context yield,
                                     std::shared_ptr<plexo_engine::plexo_engine_connection> const& connection) {
    plexo_util::command_sender sender(connection, logger_, alive_);
    sender << "MAIN VERSION";
    sender.send_buffered();
    sender.check_answers(yield);
    if (!*alive_)
        return;
    udp_listener_->set_engine_address(connection->remote_address());
    std::string const port = std::to_string(udp_listener_->local_port());
    std::string const address = connection->local_address();
    sender << "FEEDBACK*CLIENT ADD " << address << " " << port;
    sender.send_buffered();
    sender << "FEEDBACK*COMMAND ADD " << address << " " << port << " MEGALANE";
    sender.send_buffered();
    sender.check_answers(yield);
}

void feedback_client::unregister_udp_client() {
    if (!connection_manager_ || !connection_manager_->is_connected() || owner_.expired() || !udp_listener_)
        return;
    try {
        plexo_video_util::remove_feedback_client(owner_, std::move(udp_listener_), connection_manager_->connection(),
                                                 logger_);
    } catch (std::exception const& e) {
        // A destructor must not throw; only the removal ends.
        log(20, std::string("feedback_client::unregister_udp_client: ") + e.what() + "\n");
    }
}

std::shared_ptr<kerrow::generic_disposable> feedback_client::add_listener(
    std::shared_ptr<feedback_client_listener> const& listener, std::int32_t megalane_id) {
    std::weak_ptr<feedback_client> self = shared_from_this();
    auto const placed = listeners_.emplace(megalane_id, listener);
    if (!placed.second)
        return {};
    // Not a structured binding: clang 14 (the fuzz build) cannot capture one.
    return std::make_shared<kerrow::generic_disposable>([self = std::move(self), at = placed.first] {
        if (auto client = self.lock())
            client->listeners_.erase(at);
    });
}

void feedback_client::on_datagram(std::string const& text) {
    log_datagram(text, logger_);
    if (auto message = parse_megalane_message(text)) {
        auto it = listeners_.find(message->megalane_id);
        auto target = it == listeners_.end() ? nullptr : it->second.lock();
        if (!target)
            return;
        plexo_video_util::clip_status_message status;
        try {
            status = plexo_video_util::parse_clip_status(message->body);
        } catch (plexo_video_util::udp_msg_parse_error const& e) {
            log(30, std::string("Unable to parse UDP message (") + e.what() + "): \n   " + text + "\n");
            return;
        }
        target->on_clip_status(message->channel, status);
        return;
    }
    if (auto event = parse_feedback_event(text)) {
        auto it = listeners_.find(event->megalane_id);
        if (auto target = it == listeners_.end() ? nullptr : it->second.lock())
            target->on_event(*event);
        return;
    }
    log(30, "Unable to parse UDP message: \n   " + text + "\n");
}

void log_datagram(std::string const& text, kerrow::logger_ptr const& logger) {
    if (!logger || !logger->should_log(60))
        return;
    std::string indented;
    indented.reserve(text.size() + 8);
    for (char c : text) {
        indented += c;
        if (c == '\n')
            indented += "  ";
    }
    logger->log(60, "Received UDP package:\n  " + indented + "\n");
}

} // namespace tollary::plugin::megalane_video
