/*
 * Links a connection to its protocol objects and bridges the time when there is none. Requests
 * made before the first protocol exists are buffered and handed over when the connection is made;
 * later ones go straight to the current protocol. mutex_ guards protocol_ and buffer_, and it is
 * released before calls into a protocol, because those can run requesters' code that queues again.
 * Events go to the callbacks only while their owner keeps them alive.
 */
#include "mvcp/mvcp_factory.hpp"

namespace tollary::plugin::mvcp {

mvcp_factory::mvcp_factory(std::weak_ptr<mvcp_callback_wrapper> callbacks, kerrow::logger_ptr logger)
    : kerrow::protocol_factory_with_logger(logger), callbacks_(std::move(callbacks)), logger_(std::move(logger)) {}

mvcp_factory::~mvcp_factory() = default;

void mvcp_factory::queue_request(mvcp_request request) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto p = protocol_) {
        lock.unlock();
        p->queue_request(std::move(request));
        return;
    }
    if (logger_ && logger_->should_log(95))
        logger_->stream(95) << "Buffering command: '" << request.command << "'.\n";
    buffer_.push_back(std::move(request));
}

void mvcp_factory::queue_line_request(mvcp_request request) { queue_request(std::move(request)); }

void mvcp_factory::clear_queues() {
    std::unique_lock<std::mutex> lock(mutex_);
    buffer_.clear();
    auto const p = protocol_;
    lock.unlock();
    if (p) p->clear_queue();
}

kerrow::protocol_ptr mvcp_factory::build_protocol() {
    auto p = std::make_shared<mvcp_protocol>(weak_from_this(), logger_);
    // Collects what the server sends before any command is out, such as its greeting.
    p->set_sink(std::make_shared<line_collector>());
    std::shared_ptr<mvcp_protocol> previous;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // From here on new requests go to p, even though it is not connected yet; p holds them
        // itself.
        previous = std::exchange(protocol_, p);
    }
    // Fails whatever the previous protocol still had waiting. This happens outside the lock
    // because the failed requesters may queue new requests here.
    if (previous) previous->abandon();
    return p;
}

void mvcp_factory::client_connection_failed(kerrow::connector_ptr const& connector, std::string const& reason) {
    if (auto c = callbacks_.lock())
        if (c->on_failed) c->on_failed(connector, reason);
}

void mvcp_factory::client_connection_lost(kerrow::connector_ptr const& connector, std::string const& reason) {
    if (auto c = callbacks_.lock())
        if (c->on_lost) c->on_lost(connector, reason);
}

void mvcp_factory::on_connection_made() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto const p = protocol_;
    auto buffered = std::move(buffer_);
    // A moved-from deque has no specified content, so it is emptied explicitly before others use
    // it.
    buffer_.clear();
    lock.unlock();
    if (!p) return;
    for (auto& r : buffered) p->queue_request(std::move(r));
}

void mvcp_factory::forward_unrequested(std::string const& status_line, std::vector<std::string> const& lines) {
    if (auto c = callbacks_.lock())
        if (c->on_message) c->on_message(status_line, lines);
}

std::deque<mvcp_request> mvcp_factory::take_buffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto b = std::move(buffer_);
    buffer_.clear();
    return b;
}

void mvcp_factory::adopt_buffer(std::deque<mvcp_request> buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends in order, so adopted requests keep their sequence.
    for (auto& r : buffer) buffer_.push_back(std::move(r));
}

void mvcp_factory::abandon() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto const p = protocol_;
    lock.unlock();
    if (p) p->abandon();
}

std::shared_ptr<mvcp_protocol> mvcp_factory::current_protocol() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return protocol_;
}

} // namespace tollary::plugin::mvcp
