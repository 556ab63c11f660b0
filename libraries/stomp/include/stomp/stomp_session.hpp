#pragma once

// One client connection of the STOMP server: a reader coroutine that reads and
// handles the client's frames, a writer coroutine that writes the session's
// queued frames, the client's subscriptions and the hooks other plug-ins use.
// Everything of a session runs on its strand of the server's event loop; the
// operations below are called on the thread that runs that loop.

#include "stomp/stomp_frame.hpp"
#include "stomp/subscription_list.hpp"

#include "kerrow/log/logger.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tollary::plugin::stomp {

// The encoded text of one MESSAGE that many sessions share; and what a
// session's writer sends (both private to the library).
struct shared_message_text;
class outgoing_frame;

class stomp_session {
public:
    // The client's SUBSCRIBEs (subscription_list.hpp).
    using subscription = stomp::subscription;
    using subscription_list = stomp::subscription_list;

    // Sees every frame the client sends, after the session's own handling,
    // but one the session refused with an ERROR frame (the last it reads).
    // Whatever a handler throws is logged, the later handlers still run,
    // and the frame is answered with an ERROR frame instead of its receipt.
    using frame_handler = std::function<void(stomp_frame const&)>;
    // Told, with the session's address, once both coroutines have ended.
    using end_callback = std::function<void(stomp_session*)>;
    using executor_type = boost::asio::strand<boost::asio::io_context::executor_type>;

    // Create it shared; the address of the object identifies the session.
    stomp_session(boost::asio::io_context& io, std::uint64_t max_queue_size, mode reader_mode, end_callback on_end);
    // Frees the queue with its frames. Coroutines still running (their server
    // went away) are ended: the connection is shut down in both directions.
    ~stomp_session();
    stomp_session(stomp_session const&) = delete;
    stomp_session& operator=(stomp_session const&) = delete;

    // Starts the reader and the writer over the connected socket; once.
    void start(std::shared_ptr<boost::asio::ip::tcp::socket> socket, kerrow::logger_ptr const& logger);

    // A MESSAGE frame for each subscription to `destination` (exact bytes), in
    // subscription order: `headers` (plain text, as the client is to read
    // them), then "destination", "subscription" and "message-id". Dropped with
    // a level-95 line when the reader has ended. A client whose queue is full
    // loses its connection (level-20 line on `logger`).
    void queue_message(std::string const& destination, header_list const& headers, std::string const& body,
                       kerrow::logger_ptr const& logger);

    // Hands one frame to the session's queue, on its strand.
    void queue_frame(stomp_frame frame, kerrow::logger_ptr const& logger);

    // queue_message with the MESSAGE text encoded once for many sessions
    // (stomp_host::queue_message): the session adds only its own
    // "subscription" and "message-id" lines.
    void queue_shared_message(std::string const& destination,
                              std::shared_ptr<shared_message_text const> const& text,
                              kerrow::logger_ptr const& logger);

    // In the order of the SUBSCRIBE frames; read only.
    subscription_list const& get_subscriptions() const;

    void add_frame_handler(frame_handler handler);

    // The server's, for a session that has ended and that nobody else
    // holds: its subscriptions handed over to be let go of in pieces, the
    // session left with none.
    std::shared_ptr<subscription_list> take_subscriptions();

    // The reader has ended: the queue takes no more frames.
    bool closed() const;
    // The message-id of the next MESSAGE frame.
    std::uint64_t message_counter() const;
    executor_type const& get_executor() const;

private:
    void hand_over(outgoing_frame frame, kerrow::logger_ptr const& logger);

    struct state;
    std::unique_ptr<state> state_;
};

} // namespace tollary::plugin::stomp
