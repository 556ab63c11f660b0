// What flows through a session: the reader with its frame handling, and the
// writer.

#include "session_coroutines.hpp"

#include "stomp/coroutine_streambuf.hpp"
#include "stomp/frame_grammar.hpp"

#include "kerrow/core/error_text.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace tollary::plugin::stomp {

namespace {

using boost::asio::ip::tcp;
using streambuf = coroutine_streambuf<coro::yield_context, tcp::socket>;

std::string supported_versions_text() {
    return std::string("Supported protocol version") + (supported_versions.size() == 1 ? " is " : "s are ") +
           join_versions(supported_versions);
}

void shutdown(tcp::socket& socket, tcp::socket::shutdown_type what) {
    boost::system::error_code ignored;
    socket.shutdown(what, ignored);
}

// Leaves the parse once the session has answered with an ERROR frame:
// nothing the client sent after the frame it answers is read or handled.
struct input_refused {};

// The reader's frame callback: the session's own handling of every frame,
// then the users' frame handlers, then the receipt. Whatever fails on the
// way is logged once and answered with an ERROR frame.
class frame_handling {
public:
    explicit frame_handling(reader_args const& args)
        : logger_(args.logger), socket_(args.socket), subscriptions_(args.subscriptions),
          frame_handlers_(args.frame_handlers), queue_(args.queue) {}

    void operator()(stomp_frame const& frame) {
        if (logger_->should_log(95))
            logger_->write(95, "Received frame\n" + wire_text(frame) + "\n");
        serve(frame);
        if (refused_)
            throw input_refused();
    }

    // The session's answer to what it cannot serve: pending frames give way
    // to an ERROR frame, the reader stops, and the writer shuts the
    // connection behind the ERROR. The caller has logged why. A queue with
    // no room even for the ERROR leaves the connection to end without it.
    void refuse(std::string const& text, std::optional<std::string> const& receipt) {
        refused_ = true;
        auto queue = queue_.lock();
        if (!queue)
            return;
        queue->clear();
        try {
            queue->append(error_frame(text, receipt));
        } catch (async_queue_error const&) {
        }
    }

private:
    void serve(stomp_frame const& frame) {
        try {
            handle(frame);
        } catch (async_queue_error const&) {
            // A reply without room (queue_reply): answered and logged there.
            throw;
        } catch (coro::forced_unwind const&) {
            throw;
        } catch (...) {
            std::string const text = failed_text(frame);
            if (logger_->should_log(20))
                logger_->write(20, text + ": " + kerrow::error_text(std::current_exception()) + ".\n");
            return refuse(text, frame.get_header("receipt"));
        }
        if (refused_)
            return;
        call_frame_handlers(frame);
        if (refused_)
            return;
        // Only for a frame served whole.
        if (auto receipt = frame.get_header("receipt"))
            queue_reply(make_frame(stomp_command::RECEIPT, {{"receipt-id", *receipt}}), receipt);
    }

    void handle(stomp_frame const& frame) {
        switch (frame.command()) {
        case stomp_command::CONNECT:
        case stomp_command::STOMP:
            negotiate(frame);
            break;
        case stomp_command::SUBSCRIBE:
            subscribe(frame);
            break;
        case stomp_command::UNSUBSCRIBE:
            unsubscribe(frame);
            break;
        case stomp_command::DISCONNECT:
            if (!frame.get_header("receipt"))
                logger_->log(30, "Client disconnected without asking for receipt.\n");
            release_all_subscriptions();
            break;
        default:
            break;
        }
    }

    static std::string failed_text(stomp_frame const& frame) {
        return "Failed to handle " + std::string(command_text(frame.command())) + " frame";
    }

    // The session has none from here on; a long list goes in pieces of the
    // loop after this frame.
    void release_all_subscriptions() {
        auto taken = std::make_shared<stomp_session::subscription_list>();
        taken->swap(*subscriptions_);
        auto& io = static_cast<boost::asio::io_context&>(
            boost::asio::query(socket_->get_executor(), boost::asio::execution::context));
        release_in_pieces(std::move(taken), io);
    }

    void negotiate(stomp_frame const& frame) {
        auto accepted = frame.get_header("accept-version");
        if (!accepted)
            return error_reply(supported_versions_text(), frame);
        auto versions = parse_accept_version(*accepted);
        if (versions.empty())
            return error_reply("Invalid accept-version '" + *accepted + "'", frame);
        sort_versions(versions);
        auto both = intersect_versions(versions);
        if (both.empty())
            return error_reply(supported_versions_text(), frame);
        queue_reply(make_frame(stomp_command::CONNECTED, {{"version", join_versions({both.back()})}}),
                    frame.get_header("receipt"));
    }

    void subscribe(stomp_frame const& frame) {
        auto id = frame.get_header("id");
        if (!id)
            return error_reply("SUBSCRIBE frame missing id header", frame);
        if (subscriptions_->contains(*id))
            return error_reply("Existing subscription with id " + *id, frame);
        auto destination = frame.get_header("destination");
        if (!destination)
            return error_reply("SUBSCRIBE frame missing destination header", frame);
        stomp_session::subscription added{*id, *destination, {}};
        for (auto const& [name, value] : frame.headers())
            added.headers[name] = value;
        subscriptions_->add(std::move(added));
    }

    void unsubscribe(stomp_frame const& frame) {
        auto id = frame.get_header("id");
        if (!id)
            return error_reply("UNSUBSCRIBE frame missing id header", frame);
        if (!subscriptions_->remove(*id))
            return error_reply("No subscription with id " + *id, frame);
    }

    static stomp_frame error_frame(std::string const& text, std::optional<std::string> const& receipt) {
        header_list headers{{"message", text}};
        if (receipt)
            headers.emplace_back("receipt-id", *receipt);
        return make_frame(stomp_command::ERROR, std::move(headers));
    }

    // A frame the session refuses: its text logged, and refuse.
    void error_reply(std::string const& text, stomp_frame const& request) {
        if (logger_->should_log(20))
            logger_->write(20, text + ".\n");
        refuse(text, request.get_header("receipt"));
    }

    // A reply that does not fit the queue ends the connection: the pending
    // frames give way to an ERROR frame with the queue's text, and the error
    // leaves the parse.
    void queue_reply(stomp_frame reply, std::optional<std::string> const& receipt) {
        auto queue = queue_.lock();
        if (!queue)
            return;
        try {
            queue->append(std::move(reply));
        } catch (async_queue_error const& e) {
            if (logger_->should_log(20)) {
                auto peer = peer_text(*socket_);
                logger_->write(20, std::string(e.what()) + ", dropping connection" +
                                       (peer.empty() ? std::string() : " to " + peer) + ".\n");
            }
            shutdown(*socket_, tcp::socket::shutdown_receive);
            queue->clear();
            queue->append(error_frame(e.what(), receipt));
            throw;
        }
    }

    // Handlers added meanwhile wait for the next frame. A failing handler,
    // whatever it throws, is logged and the others still run; the frame is
    // then answered with an ERROR frame.
    void call_frame_handlers(stomp_frame const& frame) {
        auto handlers = frame_handlers_.lock();
        if (!handlers)
            return;
        bool failed = false;
        std::size_t const count = handlers->size();
        for (std::size_t i = 0; i < count; ++i) {
            try {
                (*handlers)[i](frame);
            } catch (coro::forced_unwind const&) {
                throw;
            } catch (...) {
                failed = true;
                if (logger_->should_log(20))
                    logger_->write(20, "Frame handler failed: " + kerrow::error_text(std::current_exception()) +
                                           "\n");
            }
        }
        if (failed)
            refuse(failed_text(frame), frame.get_header("receipt"));
    }

    kerrow::logger_ptr logger_;
    std::shared_ptr<tcp::socket> socket_;
    std::shared_ptr<stomp_session::subscription_list> subscriptions_;
    std::weak_ptr<frame_handler_list> frame_handlers_;
    std::weak_ptr<frame_queue> queue_;
    bool refused_ = false;
};

} // namespace

stomp_frame make_frame(stomp_command command, header_list headers, std::string body) {
    // The frame decodes what it is given; encoding first keeps the text as is.
    for (auto& [name, value] : headers) {
        name = encode_header_text(name);
        value = encode_header_text(value);
    }
    return stomp_frame(command, std::move(headers), std::move(body));
}

std::string peer_text(tcp::socket const& socket) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec)
        return std::string();
    return peer.address().to_string() + ":" + std::to_string(peer.port());
}

std::string wire_text(stomp_frame const& frame) {
    std::ostringstream out;
    out << frame;
    return std::move(out).str();
}

void run_reader(coro::yield_context yield, reader_args args) {
    auto const& logger = args.logger;
    frame_handling handling(args);
    try {
        streambuf buffer(yield, *args.socket);
        std::istream in(&buffer);
        frame_grammar grammar;
        auto const end = grammar.parse(
            in, [&handling](stomp_frame const& frame) { handling(frame); }, args.reader_mode);
        if (end.bad_frame) {
            // Dropped, and answered as any frame the session refuses. A
            // frame cut by the end of the input is no fault of its octets.
            std::string const reason = buffer.error() ? "the input ended within the frame" : end.bad_frame_reason;
            if (logger->should_log(20)) {
                auto const peer = peer_text(*args.socket);
                logger->write(20, "Error reading STOMP frame" + (peer.empty() ? std::string() : " from " + peer) +
                                      ": " + reason + ".\n");
            }
            handling.refuse("Failed to parse frame: " + reason, find_header(end.bad_frame_headers, "receipt"));
        } else if (end.frames == 0) {
            // Closed before sending anything (a bridge whose browser left
            // at once): a normal end, not a bad frame.
            logger->log(60, "Connection closed before any frame\n");
        } else {
            logger->log(95, "Parser end\n");
        }
    } catch (input_refused const&) {
        // Answered with an ERROR frame.
    } catch (async_queue_error const& e) {
        if (logger->should_log(95))
            logger->write(95, std::string("Exception: ") + e.what() + "\n");
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (...) {
        // Nothing of the session may reach the event loop; the session ends
        // behind an ERROR frame.
        if (logger->should_log(20))
            logger->write(20, "Exception: " + kerrow::error_text(std::current_exception()) + "\n");
        handling.refuse("Failed to read frame", std::nullopt);
    }
    if (auto queue = args.queue.lock())
        queue->close();
    logger->log(95, "End\n");
}

void run_writer(coro::yield_context yield, writer_args args) {
    auto const& logger = args.logger;
    // Frames already queued go out together, copied into one buffer and sent
    // in one write: a message fanned out to many sessions costs each session
    // one write (a gather write is cut into sends of 16 pieces, 5 frames).
    // A large shared body is written from where it is, not copied.
    // An ERROR frame ends a batch: the sending direction is shut behind it.
    constexpr std::size_t batch_limit = 64;
    // A buffer grown past this by a burst of frames is given back after
    // its write rather than kept for the session's lifetime.
    constexpr std::size_t kept_buffer_limit = 256 * 1024;
    // Kept from write to write, so that their capacity is reused.
    std::vector<outgoing_frame> batch;
    std::string out;
    std::vector<shared_piece> shared;
    std::vector<boost::asio::const_buffer> buffers;
    try {
        for (;;) {
            batch.clear();
            if (out.capacity() > kept_buffer_limit)
                std::string().swap(out);
            out.clear();
            shared.clear();
            buffers.clear();
            batch.push_back(pop_wait(args.queue, yield));
            // Woken inside the turn that hands this session its frames: the
            // rest of them are queued once that turn is done, so they join
            // this write instead of waiting for the next.
            boost::asio::post(yield);
            while (batch.size() < batch_limit && batch.back().command() != stomp_command::ERROR) {
                auto queue = args.queue.lock();
                std::optional<outgoing_frame> next = queue ? queue->try_pop() : std::nullopt;
                if (!next)
                    break;
                batch.push_back(std::move(*next));
            }
            for (auto const& frame : batch) {
                if (logger->should_log(95))
                    logger->write(95, "Sending frame\n" + frame.wire_text() + "\n");
                frame.append_to(out, shared);
            }
            gather(out, shared, buffers);
            boost::system::error_code ec;
            boost::asio::async_write(*args.socket, buffers, yield[ec]);
            if (ec) {
                if (logger->should_log(20))
                    logger->write(20, "Failed to write frame, " + ec.message() + ".\n");
                break;
            }
            if (logger->should_log(95))
                for (auto const& frame : batch)
                    logger->write(95, "Sent frame\n" + frame.wire_text() + "\n");
            if (batch.back().command() == stomp_command::ERROR)
                shutdown(*args.socket, tcp::socket::shutdown_send);
        }
    } catch (async_queue_error const& e) {
        if (logger->should_log(95))
            logger->write(95, std::string("Exception: ") + e.what() + "\n");
    } catch (coro::no_result_exception const& e) {
        // The queue went away with its session while this waited.
        if (logger->should_log(95))
            logger->write(95, std::string("Exception: ") + e.what() + "\n");
    } catch (coro::forced_unwind const&) {
        throw;
    } catch (...) {
        if (logger->should_log(20))
            logger->write(20, "Exception: " + kerrow::error_text(std::current_exception()) + "\n");
    }
    logger->log(95, "End\n");
}

} // namespace tollary::plugin::stomp
