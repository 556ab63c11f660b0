#include "stomp/stomp_session.hpp"

#include "session_coroutines.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>

#include <mutex>
#include <utility>
#include <vector>

namespace tollary::plugin::stomp {

using boost::asio::ip::tcp;

namespace {

// Frames handed over to the session and not yet in its queue; the strand
// moves them there in one turn.
struct handed_over_frames {
    struct entry {
        outgoing_frame frame;
        kerrow::logger_ptr logger;
    };
    std::mutex mutex;
    std::vector<entry> frames;
    // A turn that takes them is posted.
    bool posted = false;
    // What that turn took; only on the strand, kept for its capacity.
    std::vector<entry> taken;
};

} // namespace

struct stomp_session::state {
    std::weak_ptr<tcp::socket> socket;
    executor_type strand;
    std::shared_ptr<frame_handler_list> frame_handlers = std::make_shared<frame_handler_list>();
    std::shared_ptr<subscription_list> subscriptions = std::make_shared<subscription_list>();
    std::shared_ptr<frame_queue> queue;
    std::shared_ptr<handed_over_frames> inbox = std::make_shared<handed_over_frames>();
    mode reader_mode;
    std::uint64_t message_counter = 0;
    std::function<void()> on_end;

    state(boost::asio::io_context& io, std::uint64_t max_queue_size, mode m)
        : strand(boost::asio::make_strand(io)),
          queue(std::make_shared<frame_queue>(static_cast<std::size_t>(max_queue_size))), reader_mode(m) {}
};

namespace {

// Into the writer's queue, as the frame's turn on the strand comes: a dead
// session ignores it, a full queue drops the connection.
void append_to(frame_queue& target, outgoing_frame&& frame, kerrow::logger_ptr const& logger,
               std::weak_ptr<tcp::socket> const& socket) {
    if (target.closed()) {
        // The reader ended after the frame was handed over.
        logger->log(95, "Ignore queue frame (session dead)\n");
        return;
    }
    try {
        target.append(std::move(frame));
    } catch (async_queue_error const&) {
        auto connection = socket.lock();
        if (logger->should_log(20)) {
            std::string line = "Queue max size exceeded, dropping connection";
            if (connection) {
                auto peer = peer_text(*connection);
                line += peer.empty() ? std::string(" (peer gone)") : " to " + peer;
            }
            logger->write(20, line + ".\n");
        }
        if (connection) {
            boost::system::error_code ignored;
            connection->shutdown(tcp::socket::shutdown_send, ignored);
        }
    }
}

// A line logger's child writes what the line logger accepts; any other
// logger's child gets level 95.
kerrow::logger_ptr child_logger(kerrow::logger_ptr const& logger, std::string const& name) {
    if (auto line = dynamic_cast<kerrow::line_logger*>(logger.get()))
        return line->create_sublogger(name, line->get_accepted_level());
    return logger->create_sublogger(name, 95);
}

} // namespace

stomp_session::stomp_session(boost::asio::io_context& io, std::uint64_t max_queue_size, mode reader_mode,
                             end_callback on_end)
    : state_(std::make_unique<state>(io, max_queue_size, reader_mode)) {
    state_->on_end = [callback = std::move(on_end), self = this] {
        if (callback)
            callback(self);
    };
}

stomp_session::~stomp_session() {
    // Running coroutines outlive the session only when nobody holds it any
    // more (its server went away): end them. The reader sees the end of its
    // input; the writer loses its queue with the state below.
    if (auto socket = state_->socket.lock()) {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
}

void stomp_session::start(std::shared_ptr<tcp::socket> socket, kerrow::logger_ptr const& logger) {
    auto& s = *state_;
    s.socket = socket;
    auto end = std::make_shared<defer_callback>(s.on_end);
    reader_args reader{end, socket, child_logger(logger, "receiver"), s.subscriptions, s.frame_handlers, s.queue,
                       s.reader_mode};
    writer_args writer{std::move(end), std::move(socket), child_logger(logger, "sender"), s.queue};
    boost::asio::spawn(s.strand, [args = std::move(reader)](coro::yield_context yield) mutable {
        run_reader(yield, std::move(args));
    });
    boost::asio::spawn(s.strand, [args = std::move(writer)](coro::yield_context yield) mutable {
        run_writer(yield, std::move(args));
    });
}

void stomp_session::queue_message(std::string const& destination, header_list const& headers,
                                  std::string const& body, kerrow::logger_ptr const& logger) {
    auto& s = *state_;
    if (s.queue->closed()) {
        logger->log(95, "Ignore queue frame (session dead)\n");
        return;
    }
    auto const* subscribed = s.subscriptions->to(destination);
    if (!subscribed)
        return;
    // Encoded once, shared by the frames of every matching subscription.
    auto const text = encode_shared_message(destination, headers, body);
    for (subscription const* each : *subscribed)
        hand_over(outgoing_frame(text, each->id, s.message_counter++), logger);
}

void stomp_session::queue_shared_message(std::string const& destination,
                                         std::shared_ptr<shared_message_text const> const& text,
                                         kerrow::logger_ptr const& logger) {
    auto& s = *state_;
    if (s.queue->closed()) {
        logger->log(95, "Ignore queue frame (session dead)\n");
        return;
    }
    if (auto const* subscribed = s.subscriptions->to(destination))
        for (subscription const* each : *subscribed)
            hand_over(outgoing_frame(text, each->id, s.message_counter++), logger);
}

void stomp_session::queue_frame(stomp_frame frame, kerrow::logger_ptr const& logger) {
    hand_over(outgoing_frame(std::move(frame)), logger);
}

void stomp_session::hand_over(outgoing_frame frame, kerrow::logger_ptr const& logger) {
    auto& s = *state_;
    {
        std::lock_guard lock(s.inbox->mutex);
        s.inbox->frames.push_back({std::move(frame), logger});
        if (s.inbox->posted)
            return;
        s.inbox->posted = true;
    }
    // Posted, never run inside the call: a dispatch from the loop's own
    // thread ran the append, the writer's resumption and its socket write
    // inline, so a fan-out to a thousand sessions was one long handler that
    // held up everything else on the loop (a run phase 40 ms late). One post
    // takes every frame handed over until it runs, so the writer finds them
    // queued together and sends them in one write.
    boost::asio::post(s.strand, [inbox = std::weak_ptr<handed_over_frames>(s.inbox),
                                 queue = std::weak_ptr<frame_queue>(s.queue), socket = s.socket]() {
        auto held = inbox.lock();
        if (!held)
            return;
        held->taken.clear();
        {
            std::lock_guard lock(held->mutex);
            held->taken.swap(held->frames);
            held->posted = false;
        }
        auto target = queue.lock();
        if (!target)
            return;
        for (auto& [frame, logger] : held->taken)
            append_to(*target, std::move(frame), logger, socket);
        held->taken.clear();
    });
}

stomp_session::subscription_list const& stomp_session::get_subscriptions() const {
    return *state_->subscriptions;
}

std::shared_ptr<stomp_session::subscription_list> stomp_session::take_subscriptions() {
    return std::exchange(state_->subscriptions, std::make_shared<subscription_list>());
}

void stomp_session::add_frame_handler(frame_handler handler) {
    state_->frame_handlers->push_back(std::move(handler));
}

bool stomp_session::closed() const {
    return state_->queue->closed();
}

std::uint64_t stomp_session::message_counter() const {
    return state_->message_counter;
}

stomp_session::executor_type const& stomp_session::get_executor() const {
    return state_->strand;
}

} // namespace tollary::plugin::stomp
