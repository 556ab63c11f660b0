#pragma once

// Answers a GET with a feed written in pieces on the engine's loop: one
// piece now, each further one posted behind the loop's other ready work
// (the control port's commands, other HTTP requests, timers), then the
// text handed to the reply whole, without a copy. The reply is kept until
// then; its bytes are those of the feed written at once.

#include "kerrow/http/reply.hpp"
#include "kerrow/net/mime_type.hpp"
#include "trevo/document.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class collection_manager;

// A feed written a piece at a time, so that the caller's loop can serve its
// other work between pieces. Each piece takes the document lock itself. A
// collection's feed lists the collection as it was when it began, less what
// left it meanwhile, each entry as it was when written: the same text as
// get_feed when nothing changes.
class feed_in_pieces {
public:
    virtual ~feed_in_pieces() = default;
    // Writes entries until about `budget` has passed (at least one);
    // answers whether the feed is whole. The 500 server_error with the
    // element library's text when an entry cannot be written.
    virtual bool write_piece(std::chrono::microseconds budget) = 0;
    // The whole text, once write_piece answered true.
    virtual std::string take() = 0;
    // Work that the next piece waits for, once write_piece answered false,
    // to be done off the loop (on the engine's thread pool: a payload of
    // megabytes written out) before write_piece is called again; none by
    // default. Work not taken is done by the next write_piece.
    virtual std::function<void()> take_off_loop_work() { return {}; }
};

// Writes `feed` a piece at a time on `loop`, as answer_feed_in_pieces does,
// then runs `done` there: with no error once the feed is whole (its text is
// the caller's to take), else with what a piece threw. `keep` lives as long
// as the work.
using feed_done = std::function<void(std::exception_ptr error)>;
void write_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                          std::shared_ptr<void const> keep, feed_done done,
                          std::chrono::microseconds budget = std::chrono::microseconds(300));

// Runs `step` on `loop` a piece at a time, each under `doc`'s lock with
// the loop's other ready work between the pieces (as write_feed_in_pieces
// writes a feed), until it answers true, then `done` there (with what a
// piece threw, if one did). `step` works until the deadline it is given.
using piece_step = std::function<bool(std::chrono::steady_clock::time_point deadline)>;
void run_in_pieces(boost::asio::io_context& loop, trevo::document doc, piece_step step, feed_done done,
                   std::chrono::microseconds budget = std::chrono::microseconds(300));

// The same, then `answer` writes the reply there (kept until then); what a
// piece or the answer threw is answered as answer_failure does.
void answer_after_pieces(boost::asio::io_context& loop, trevo::document doc, piece_step step,
                         kerrow::http::reply_ptr rep, std::function<void(kerrow::http::reply&)> answer);

// Answers a failure of work done in pieces as the server answers a
// resource's: a client_error with its status and message, another
// exception 500 "Exception caught: " and its text.
void answer_failure(kerrow::http::reply& rep, std::exception_ptr error);

// `keep` lives as long as the work (what the feed's manager refers to).
// Each piece takes about `budget` (at least one entry); it stays well
// under a millisecond, so that a frame's work around it is never held up.
void answer_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                           kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep,
                           std::chrono::microseconds budget = std::chrono::microseconds(300));

// The same for any work that makes a body in pieces (a feed, a decoded
// image, an entry): the answer of type `type` with `status` (200, 201 for
// a created entry). Its status and type are set at once, so that the
// server's look at the Accept field sees them as when the answer was
// written whole.
void answer_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work, kerrow::http::reply_ptr rep,
                      std::shared_ptr<void const> keep, kerrow::http::mime_type type,
                      std::chrono::microseconds budget = std::chrono::microseconds(300), int status = 200);

// The collection's feed as the 200 answer: in pieces on `loop` when there is
// one (a feed of thousands of entries is many milliseconds of work), else
// written at once.
void answer_feed(boost::asio::io_context* loop, collection_manager& manager, std::uint32_t maximum_inline_content,
                 kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep);

} // namespace tollary::plugin::webhall
