#pragma once

// Answers a GET with a feed written in pieces on the engine's loop through
// the one runner of work in pieces (kerrow::run_in_pieces): one piece now,
// each further one behind the loop's ready I/O (the control port's
// commands, other HTTP requests, timers), counted among the loop's chains,
// then the text handed to the reply whole, without a copy. The reply is
// kept until then; its bytes are those of the feed written at once.

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/net/mime_type.hpp"
#include "trevo/document.hpp"
#include "webhall_core/piece_sizes.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace tollary::plugin::webhall {

class collection_manager;

// A feed written a piece at a time, so that the caller's loop can serve its
// other work between pieces. Each piece is written under the lock of the
// feed's document. A collection's feed lists the collection as it was when
// it began, less what left it meanwhile, each entry as it was when written:
// the same text as get_feed when nothing changes.
class feed_in_pieces {
public:
    virtual ~feed_in_pieces() = default;
    // The document whose lock each piece is written under (the runner's
    // hold; the work is let go of under it too); null for work that reads
    // no tree.
    virtual trevo::document document() const = 0;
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

// What a request waiting for work in pieces is failed with when the chain
// of its pieces ended without its end being called (dropped quietly).
class pieces_ended_early : public std::runtime_error {
public:
    pieces_ended_early() : std::runtime_error("The work for the answer ended before it was done.") {}
};

// The end of a chain of pieces that an answer waits for, called once
// whichever way the chain ends: by the runner (the work done, or what a
// piece threw or the runner ended it with), or, let go of without being
// called (the chain dropped quietly), with pieces_ended_early then. Every
// chain of the answers here ends through it, so that no request waits for
// ever, nor goes out as the 200 set when its work began.
kerrow::pieces_end end_once(kerrow::pieces_end end);

// Writes `feed` on `loop` in pieces of `sizes` (the first within the call),
// its work off the loop on the loop's thread pool between them (on the
// loop without one), then runs `done` there: with no error once the feed is
// whole (its text is the caller's to take), else with what a piece threw
// (logged once, naming `what`). `keep` lives as long as the work.
using feed_done = std::function<void(std::exception_ptr error)>;
void write_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                          std::shared_ptr<void const> keep, feed_done done, kerrow::piece_sizes const& sizes,
                          std::string what = "an HTTP answer");

// Runs `step` on `loop` in pieces of `sizes` (the first within the call),
// each under `doc`'s lock with the loop's ready I/O between them, until it
// answers true, then `answer` writes the reply there (kept until then);
// what a piece or the answer threw is answered as answer_failure does.
// `step` works until the deadline it is given.
using piece_step = std::function<bool(std::chrono::steady_clock::time_point deadline)>;
void answer_after_pieces(boost::asio::io_context& loop, trevo::document doc, piece_step step,
                         kerrow::http::reply_ptr rep, std::function<void(kerrow::http::reply&)> answer,
                         kerrow::piece_sizes const& sizes = index_pieces);

// Answers a failure of work done in pieces as the server answers a
// resource's: a client_error with its status and message, another
// exception 500 "Exception caught: " and its text; through reply::fail, so
// that the error answer takes the place of what was set for the answer
// begun (its status, fields and body), or, once a streamed body began,
// the connection closes without its last chunk. The one form of every
// early end of an answer here.
void answer_failure(kerrow::http::reply& rep, std::exception_ptr error);

// The feed as the 200 answer (Atom feed), written as write_feed_in_pieces
// writes it; `keep` lives as long as the work (what the feed's manager
// refers to).
void answer_feed_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                           kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep,
                           kerrow::piece_sizes const& sizes);

// The same for any work that makes a body in pieces (a feed, a decoded
// image, an entry): the answer of type `type` with `status` (200, 201 for
// a created entry), a failure answered as answer_failure does. Its status
// and type are set at once, so that the server's look at the Accept field
// sees them as when the answer was written whole.
void answer_in_pieces(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> work, kerrow::http::reply_ptr rep,
                      std::shared_ptr<void const> keep, kerrow::http::mime_type type, kerrow::piece_sizes const& sizes,
                      int status = 200);

// The collection's feed as the 200 answer: in pieces on `loop` when there is
// one (a feed of thousands of entries is many milliseconds of work), else
// written at once.
void answer_feed(boost::asio::io_context* loop, collection_manager& manager, std::uint32_t maximum_inline_content,
                 kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep);

} // namespace tollary::plugin::webhall
